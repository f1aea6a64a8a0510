// An nft table of a test's own with one chain on the output hook of the
// namespace it is made in, holding the rules given (each a rule's text
// after "add rule inet <table> out"); deleted by remove() or when the object
// goes.
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

class NftOutputTable {
public:
    // Throws std::runtime_error when nft fails.
    NftOutputTable(const std::string& prefix, const std::vector<std::string>& rules);
    ~NftOutputTable() { remove(); }
    NftOutputTable(const NftOutputTable&) = delete;
    NftOutputTable& operator=(const NftOutputTable&) = delete;

    // "nft list table" of it, with its counters.
    std::string list() const;
    void remove();

private:
    std::string m_table;
};

}  // namespace vexo::test
