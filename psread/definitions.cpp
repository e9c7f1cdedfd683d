#include "psread/definitions.h"

#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "psread/lines.h"

uint32_t hashDefinitionName(const char* name, uint32_t length) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    }
    return hash;
}

namespace {

bool sameName(const DefinitionTable* table, uint32_t entryNumber, const char* name,
              uint32_t length) {
    return table->nameLengths[entryNumber] == length &&
           memcmp(table->entries[entryNumber], name, length) == 0;
}

// A slot holds the entry number + 1 in its low half and the high half of the name's hash in
// its high half, so that a probe past another name almost never has to compare the names.
uint32_t entryNumberOf(uint32_t slotValue) { return slotValue & 0xFFFF; }
uint32_t tagOf(uint32_t hash) { return hash & 0xFFFF0000u; }

// The slot holding `name`, or the free slot where it would go.
uint32_t findSlot(const DefinitionTable* table, const char* name, uint32_t length) {
    const uint32_t hash = hashDefinitionName(name, length);
    const uint32_t tag = tagOf(hash);
    uint32_t slot = hash & (kDefinitionIndexSlots - 1);
    for (;;) {
        const uint32_t value = table->index[slot];
        if (value == 0) return slot;
        if ((value & 0xFFFF0000u) == tag &&
            sameName(table, entryNumberOf(value) - 1, name, length)) {
            return slot;
        }
        slot = (slot + 1) & (kDefinitionIndexSlots - 1);
    }
}

}  // namespace

static_assert((kDefinitionIndexSlots & (kDefinitionIndexSlots - 1)) == 0, "a power of two");
static_assert(uint32_t{kDefinitionIndexSlots} > uint32_t{kMaxDefinitions},
              "the index always has a free slot");
static_assert(uint32_t{kTokenMaxLength} <= 0xFF, "a name's length fits a byte");
static_assert(uint32_t{kMaxDefinitions} < 0x10000,
              "an entry number fits in the low half of a slot");

uint32_t definitionNameLength(const char* text, uint32_t maxLength) {
    if (maxLength > kTokenMaxLength) maxLength = kTokenMaxLength;
    uint32_t length = 0;
    while (length < maxLength && text[length] != '\0' && text[length] != ' ') ++length;
    return length;
}

void initDefinitions(DefinitionTable* table) { memset(table, 0, sizeof *table); }

int32_t storeDefinition(DefinitionTable* table, char* entry) {
    if (table->count == kMaxDefinitions) {
        krnFree(entry);
        return fltSuccess;
    }
    if (table->index == nullptr) {
        table->index = static_cast<uint32_t*>(krnAlloc(kDefinitionIndexSlots * sizeof(uint32_t)));
        if (table->index == nullptr) {
            krnFree(entry);
            return errNoMemory;
        }
        memset(table->index, 0, kDefinitionIndexSlots * sizeof(uint32_t));
    }
    const uint32_t length = definitionNameLength(entry, kTokenMaxLength);
    table->nameLengths[table->count] = static_cast<uint8_t>(length);
    table->entries[table->count++] = entry;
    table->nameShapes[definitionShapeKey(entry, length)] |= definitionShapeBit(length);
    const uint32_t slot = findSlot(table, entry, length);
    if (table->index[slot] == 0)
        table->index[slot] = tagOf(hashDefinitionName(entry, length)) | table->count;
    return fltSuccess;
}

int32_t findDefinitionNumber(const DefinitionTable* table, const char* name, uint32_t length) {
    if (!mayBeDefined(table, name, length) || table->index == nullptr) return -1;
    const uint32_t value = table->index[findSlot(table, name, length)];
    return value != 0 ? static_cast<int32_t>(entryNumberOf(value) - 1) : -1;
}

const char* findDefinition(const DefinitionTable* table, const char* name, uint32_t maxLength) {
    const int32_t number = findDefinitionNumber(table, name, definitionNameLength(name, maxLength));
    return number >= 0 ? table->entries[number] : nullptr;
}

void releaseDefinitions(DefinitionTable* table) {
    for (uint32_t i = 0; i < table->count; ++i) krnFree(table->entries[i]);
    if (table->index != nullptr) krnFree(table->index);
    table->count = 0;
    table->index = nullptr;
}
