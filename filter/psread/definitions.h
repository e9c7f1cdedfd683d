// The definitions a PostScript file made ("/width 10 def" is kept as "width 10"), in the order
// they were read, with a hash index on their names so that each look-up costs the same however
// many there are. When two entries share a name the first one read is the one found.
//
// The index hashes names with a key drawn afresh for every table: a file is written before its
// key exists, so it cannot be made of names that crowd one run of slots (or, for the search,
// one bit of what it passed over), and a look-up stays a few probes whatever names it holds.
#pragma once

#include <stdint.h>

#include "psread/lines.h"

// The table keeps the first 500 definitions of a file; later ones are not stored, so the first
// 500 keep their meaning and the table never grows past its fixed size.
enum : uint32_t { kMaxDefinitions = 500 };

// Index slots: a power of two comfortably above kMaxDefinitions, so probe runs stay short.
enum : uint32_t { kDefinitionIndexSlots = 1024 };

// The key: two words for each 8 characters of the longest name, and a start for each length.
enum : uint32_t { kNameHashKeyWords = (kTokenMaxLength + 7) / 8 * 2 };

// The search (recognize.cpp) keeps each name it passes over inside a definition as bit
// hashDefinitionName(...) % kPassedNameBits of a set.
enum : uint32_t { kPassedNameBits = 8192 };

struct DefinitionTable {
    char* entries[kMaxDefinitions];  // each from krnAlloc, NUL-terminated
    uint32_t count;
    uint32_t* index;  // kDefinitionIndexSlots slots: entry number + 1 and a hash tag, 0 when free
    // For each first character of a name, bit n (n up to 31; 31 for every longer name) is set
    // when some entry's name has that character and n characters, so that most look-ups of a
    // word no entry defines (numbers, operators) end without hashing. The empty name counts
    // under character 0.
    uint32_t nameShapes[256];
    uint8_t nameLengths[kMaxDefinitions];  // of each entry's name
    uint32_t hashKey[kNameHashKeyWords];
    uint64_t lengthKey[kTokenMaxLength + 1];
    uint64_t keySeed;              // what the key was made from, for tests
    mutable uint64_t indexProbes;  // slots looked at by every look-up and store, for tests
};

// An empty table with a key of its own.
void initDefinitions(DefinitionTable* table);
// Makes the table's key from `seed` (initDefinitions draws one), so that a test can hash names
// as a describe whose layout reports the seed did.
void keyDefinitions(DefinitionTable* table, uint64_t seed);
// The keyed hash the index keeps names by: of the `length` characters at `name` (at most
// kTokenMaxLength; longer names are hashed by their first kTokenMaxLength).
uint32_t hashDefinitionName(const DefinitionTable* table, const char* name, uint32_t length);
// Takes over `entry` (from krnAlloc). Returns 1 (stored, or freed when the table is full), or
// errNoMemory when the index could not be made (the entry is freed).
int32_t storeDefinition(DefinitionTable* table, char* entry);
// The name `text` stands for as a definition name: its first `maxLength` characters (at most
// kTokenMaxLength), up to its first space or NUL. An entry's name is its first token, cut like
// any token.
uint32_t definitionNameLength(const char* text, uint32_t maxLength);
// The number (0, 1, ...) of the first entry whose name is exactly the `length` characters at
// `name` (a name as definitionNameLength gives it), or -1.
int32_t findDefinitionNumber(const DefinitionTable* table, const char* name, uint32_t length);
// Where a name of `length` characters is marked in nameShapes.
inline uint32_t definitionShapeKey(const char* name, uint32_t length) {
    return length > 0 ? static_cast<uint8_t>(name[0]) : 0;
}
inline uint32_t definitionShapeBit(uint32_t length) {
    return uint32_t{1} << (length < 31 ? length : 31);
}
// False when no entry has a name of that first character and length, so that a caller can
// pass over most words without a call.
inline bool mayBeDefined(const DefinitionTable* table, const char* name, uint32_t length) {
    return (table->nameShapes[definitionShapeKey(name, length)] & definitionShapeBit(length)) != 0;
}
// The first entry whose name equals the name at `name` (definitionNameLength(name,
// maxLength)), or null; a token can so be looked up where it stands inside a line.
const char* findDefinition(const DefinitionTable* table, const char* name, uint32_t maxLength);
// Frees every entry and the index.
void releaseDefinitions(DefinitionTable* table);
