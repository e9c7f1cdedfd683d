#include "psread/definitions.h"

#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "psread/lines.h"

namespace {

// An entry's name is its first token, compared as a token is: cut to kTokenMaxLength.
uint32_t nameLength(const char* text) {
    uint32_t length = 0;
    while (length < kTokenMaxLength && text[length] != '\0' && text[length] != ' ') ++length;
    return length;
}

uint32_t hashName(const char* name, uint32_t length) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    }
    return hash;
}

bool sameName(const char* entry, const char* name, uint32_t length) {
    return nameLength(entry) == length && memcmp(entry, name, length) == 0;
}

// The slot holding `name`, or the free slot where it would go.
uint32_t findSlot(const DefinitionTable* table, const char* name, uint32_t length) {
    uint32_t slot = hashName(name, length) & (kDefinitionIndexSlots - 1);
    while (table->index[slot] != 0 &&
           !sameName(table->entries[table->index[slot] - 1], name, length)) {
        slot = (slot + 1) & (kDefinitionIndexSlots - 1);
    }
    return slot;
}

}  // namespace

static_assert((kDefinitionIndexSlots & (kDefinitionIndexSlots - 1)) == 0, "a power of two");
static_assert(uint32_t{kDefinitionIndexSlots} > uint32_t{kMaxDefinitions}, "the index always has a free slot");

void initDefinitions(DefinitionTable* table) { memset(table, 0, sizeof *table); }

int32_t storeDefinition(DefinitionTable* table, char* entry) {
    if (table->count == kMaxDefinitions) {
        krnFree(entry);
        return fltSuccess;
    }
    if (table->index == nullptr) {
        table->index = static_cast<uint16_t*>(krnAlloc(kDefinitionIndexSlots * sizeof(uint16_t)));
        if (table->index == nullptr) {
            krnFree(entry);
            return errNoMemory;
        }
        memset(table->index, 0, kDefinitionIndexSlots * sizeof(uint16_t));
    }
    table->entries[table->count++] = entry;
    const uint32_t slot = findSlot(table, entry, nameLength(entry));
    if (table->index[slot] == 0) table->index[slot] = static_cast<uint16_t>(table->count);
    return fltSuccess;
}

const char* findDefinition(const DefinitionTable* table, const char* name) {
    if (table->index == nullptr) return nullptr;
    const uint32_t length = nameLength(name);
    const uint32_t slot = findSlot(table, name, length);
    return table->index[slot] != 0 ? table->entries[table->index[slot] - 1] : nullptr;
}

void releaseDefinitions(DefinitionTable* table) {
    for (uint32_t i = 0; i < table->count; ++i) krnFree(table->entries[i]);
    if (table->index != nullptr) krnFree(table->index);
    table->count = 0;
    table->index = nullptr;
}
