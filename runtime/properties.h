// The product configuration file "/etc/tolvenor/tolvenor.conf" in memory: one
// key and value per logical line, keys compared without regard to case, "$"
// references substituted while reading. Props() returns the one process-wide
// instance, loaded at first use.
//
// The line and value primitives below are shared with the typed getters and
// the writer of the same syntax.
#pragma once

#include <sys/stat.h>

#include "runtime/mutex.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexo {

// Orders keys as strcasecmp does.
struct StringCaseLessThan {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
};

using PropertyMap = std::map<std::string, std::string, StringCaseLessThan>;
using ValueList = std::vector<std::string>;

class Properties {
public:
    static constexpr const char* CONFIG_PATH = "/etc/tolvenor/tolvenor.conf";

    explicit Properties(bool dumpAtDebug = false);
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    // Reads the file at path (the stream form once it opened). Logs ERROR
    // "Unable to load property file: <path>" when nothing was loaded.
    void load(const std::string& path, bool expand);
    // Parses an opened stream. expand false keeps "$" references marked
    // instead of substituting them (raw mode).
    void load(std::istream& in, bool expand);
    // Clears everything and loads the configuration file again; returns
    // whether it was read to its end.
    bool reload();

    // Sets the final value of key and keeps the same text as its raw value,
    // so the list getters read it as they read a line of the file; drops
    // its cached list.
    void put(const std::string& key, const std::string& value);
    // put, only when the key is absent or its value is empty.
    void putIfEmpty(const std::string& key, const std::string& value);

    // The final value of key, or def when the key is missing.
    std::string get(const std::string& key, const std::string& def) const;
    // get(key, "").
    std::string getValue(const std::string& key) const;
    // The value as it stood after substitution, before unescaping and quote
    // removal (as given for a key set by put); def when missing.
    std::string getRaw(const std::string& key, const std::string& def) const;

    // Typed getters and list setters (runtime/property_values.cpp).
    // "true"/"yes"/"1" and "false"/"no"/"0" (case ignored); def otherwise.
    bool getBool(const std::string& key, bool def) const;
    // Base-10 strtol of a present, non-empty value (0 for text that is no
    // number); def otherwise.
    long getInt(const std::string& key, long def) const;
    // Seconds from "<n>[unit]"; -1 returns at once; bad values log a WARN and
    // give count in the default unit.
    long getTime(const std::string& key, char unit, int count) const;
    long getTime(const std::string& key, const char* unit, int count) const
    {
        return getTime(key, unit != nullptr ? unit[0] : '\0', count);
    }
    // Seconds per unit letter (s m h d w M y), 0 with a WARN for others.
    static int timeFactor(char unit);
    // The key's list (raw value, else def), split at blanks and commas with
    // quotes and escapes, or read from a "file:" list file; cached per key
    // and default, a list file's as long as the file keeps its identity,
    // size and times and still passes the file checks. The list must not be
    // changed.
    std::shared_ptr<const ValueList> getValueList(const std::string& key, const std::string& def);
    // Stores the list as final and raw value (quoted) and drops the cache.
    void setProperty(const std::string& key, const ValueList& list, bool escapeDollar);
    // Sorted union with the current list; false when nothing changed.
    bool addToValueList(const std::string& key, const ValueList& items, bool escapeDollar);
    // Removes the first equal element per item; false when none was removed.
    bool removeFromValueList(const std::string& key, const ValueList& items, bool escapeDollar);

    // Copies of every entry whose key begins with prefix (case ignored), or
    // null when none does. The caller owns the result.
    std::unique_ptr<PropertyMap> getWithPrefix(const std::string& prefix) const;
    // First entry in key order whose key begins with prefix (exact
    // comparison), or valuesEnd(). The position is valid until the next
    // change of the configuration.
    PropertyMap::const_iterator findFirstWithPrefix(const std::string& prefix) const;
    PropertyMap::const_iterator valuesEnd() const;
    // True when some key equals key byte for byte.
    bool hasExactKey(const std::string& key) const;

    // "#<title>" (when not empty), then "key=value" per entry in key order.
    void dump(std::ostream& out, const std::string& title) const;
    // dump to "/dev/stderr" with the title "Properties dump".
    void dump() const;

    // A substitution variable ("" when unset).
    std::string variable(const std::string& name) const;

    bool isLoaded() const;
    bool isChanged() const;
    // Changes after every change of any value (put, setProperty, load,
    // reload): a reader that saw the same revision before and after reading
    // values may keep what it derived from them.
    uint64_t revision() const noexcept { return m_revision.load(std::memory_order_acquire); }
    bool expands() const;
    bool dumpAtDebug() const noexcept { return m_dumpAtDebug; }

    // Writes the configuration back into the file at path under the lock
    // file path + ".lock", keeping its comments and layout
    // (runtime/property_save.cpp). 0, or -1 (or the rename's result).
    int saveProperty(const std::string& path);

    // The instance lock, recursive; every map access holds it.
    Mutex& mutex() const noexcept { return m_lock; }

private:
    friend Properties& Props(bool, bool);

    void clearDerivedLocked();
    void setPredefinedVariablesLocked();
    std::string substituteLocked(const std::string& value);
    std::string lookupVariableLocked(const std::string& name);
    void logPropertiesLocked();
    // The raw value of key as file text for the writer; null for keys set
    // by put, which it quotes as it always did.
    const std::string* fileRawLocked(const std::string& key) const;

    PropertyMap m_values;
    mutable Mutex m_lock;
    PropertyMap m_rawValues;
    PropertyMap m_listDefaults;
    // Keys whose raw value is the text given to put, not a line of the file.
    std::set<std::string, StringCaseLessThan> m_putKeys;
    std::map<std::string, std::shared_ptr<const ValueList>, StringCaseLessThan> m_listCache;
    // The list file behind a cached list (keyed as the cache): an unchanged
    // file that still passes the checks is served from the cache, any other
    // is read again.
    struct ListFileStamp {
        std::string path;
        bool usable = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
    };
    std::map<std::string, ListFileStamp, StringCaseLessThan> m_listStamps;
    static bool stampStillMatches(const ListFileStamp& stamp);
    std::map<std::string, std::string> m_variables;
    bool m_loaded = false;
    bool m_changed = false;
    std::atomic<uint64_t> m_revision{0};
    bool m_expand = true;
    bool m_dumpAtDebug = false;
};

// The process-wide configuration, created and loaded at the first call. With
// reload true an existing instance is reloaded first.
Properties& Props(bool dumpAtDebug = false, bool reload = false);

// prefix + "." + name ("agentrix." + name when prefix is empty), then "." +
// suffix when suffix is not empty.
std::string makePropertyKey(const std::string& prefix, const std::string& name, const std::string& suffix);

// Reads one logical line: a line ending in an odd number of backslashes
// continues on the next (joined with one space). With skipComments a comment
// line ("#" or "!" first) is returned as it is.
void readLogicalLine(std::istream& in, std::string& line, std::string& continuation, bool skipComments);
// readLogicalLine with skipComments true.
void readPropertyLine(std::istream& in, std::string& line);
// Splits a line into key and value; false for empty, comment and blank lines.
bool parsePropertyLine(const std::string& line, std::string& key, std::string& value);

bool endsWithOddBackslashes(const std::string& text);
// True when a double or single quote opened in text is still open at its end.
bool insideQuotes(const std::string& text);
// Decodes the escape at the start of text into out; returns the characters
// consumed (0 when text holds no complete escape).
int unescapeSequence(const std::string& text, char& out);
// Replaces every escape outside quotes by its character.
void unescapeValue(std::string& text);
// Removes enclosing quotes (and the quotes of later quoted sections) when the
// text ends with the quote that matches its first character.
void stripQuotes(std::string& text);
// Writes text in the file syntax, so that reading it back gives text again.
void quoteValue(std::string& text, bool escapeDollar, bool keepMarkers);

// The "$ZONE" value taken from the zone setting: the text after the first
// "CN=" (else "OU="), up to the first comma after it.
std::string zoneVariableValue(const std::string& setting);

}  // namespace vexo
