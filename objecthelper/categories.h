// The category registry: the 29 categories in their fixed order, each with
// the helper singleton that carries its rules, the names of the object
// types, and what the attribute lists are called by (their ids, the union of
// every category's list, the coverage of a cached object).
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "cache/enumeration_source.h"  // categoryName: the object types' names

namespace vexo {

class ObjectHelper;

constexpr int HELPER_TABLE_SIZE = 29;

// Fills the table (names, then helpers; the last row last). The readers
// below call it when they find the last row unset.
void initHelperTable();
// The row whose name equals category exactly; -1 when none.
int categoryIndex(const std::string& category);
// The first row (in table order) whose name occurs in text, case ignored;
// "" when none.
std::string canonicalCategory(const std::string& text);
// The name of row index (0...28).
std::string categoryAt(int index);
// The helper of row index (0...28).
ObjectHelper& helperAt(int index);
// The helper of a category (exact row name); null when it has none.
ObjectHelper* helperForCategory(const std::string& category);

// Retires the base list and the union, then the group, user and netgroup
// lists; each is rebuilt on its next use, reading the schema and settings
// again. Arrays handed out stay readable to exit.
void resetAttrLists();
// One of the object's "_AttrHash" values is a well-known list's id (36 or
// less).
bool hasKnownAttrListId(ADObject& object);

}  // namespace vexo
