#include "psread/definitions.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <random>

#include "host/kernel_services.h"
#include "host/status.h"

namespace {

uint32_t load32(const char* bytes) {
    uint32_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// One step of NH: a product of two key-shifted words of the name. For two different names
// of one length the sums of such products agree for few keys, whatever the names.
uint64_t mixPair(uint32_t first, uint32_t second, const uint32_t* key) {
    return uint64_t{first + key[0]} * uint64_t{second + key[1]};
}

// Folds the sum and spreads it over the high half of a product, whose every bit depends on
// every bit of the sum.
uint32_t finalMix(uint64_t sum) {
    return static_cast<uint32_t>(((sum ^ (sum >> 32)) * 0x9E3779B97F4A7C15ull) >> 32);
}

uint64_t splitMix(uint64_t* state) {
    uint64_t value = (*state += 0x9E3779B97F4A7C15ull);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A seed no file can know: the system's random source where it answers, and in any case the
// clock, a count of the tables made and where this table lies.
uint64_t drawSeed(const void* table) {
    static std::atomic<uint64_t> tablesMade{0};
    uint64_t seed = tablesMade.fetch_add(1, std::memory_order_relaxed) * 0xD6E8FEB86659FD93ull;
    seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table));
    seed ^= static_cast<uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
            0x9E3779B97F4A7C15ull;
    try {
        std::random_device device;
        seed ^= (uint64_t{device()} << 32) | device();
    } catch (...) {
        // No random source: the clock and the address alone.
    }
    return seed;
}

}  // namespace

uint32_t hashDefinitionName(const DefinitionTable* table, const char* name, uint32_t length) {
    if (length > kTokenMaxLength) length = kTokenMaxLength;
    const uint32_t* key = table->hashKey;
    // Names of different lengths differ from the start, even where their words agree.
    uint64_t sum = table->lengthKey[length];
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8, key += 2) {
        sum += mixPair(load32(name + i), load32(name + i + 4), key);
    }
    if (i < length) {
        uint64_t tail = 0;
        for (uint32_t j = 0; i + j < length; ++j)
            tail |= uint64_t{static_cast<uint8_t>(name[i + j])} << (8 * j);
        sum += mixPair(static_cast<uint32_t>(tail), static_cast<uint32_t>(tail >> 32), key);
    }
    return finalMix(sum);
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
    const uint32_t hash = hashDefinitionName(table, name, length);
    const uint32_t tag = tagOf(hash);
    uint32_t slot = hash & (kDefinitionIndexSlots - 1);
    for (;;) {
        ++table->indexProbes;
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

void initDefinitions(DefinitionTable* table) {
    memset(table, 0, sizeof *table);
    keyDefinitions(table, drawSeed(table));
}

void keyDefinitions(DefinitionTable* table, uint64_t seed) {
    table->keySeed = seed;
    uint64_t state = seed;
    for (uint32_t i = 0; i < kNameHashKeyWords; i += 2) {
        const uint64_t words = splitMix(&state);
        table->hashKey[i] = static_cast<uint32_t>(words);
        table->hashKey[i + 1] = static_cast<uint32_t>(words >> 32);
    }
    for (uint64_t& value : table->lengthKey) value = splitMix(&state);
}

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
        table->index[slot] = tagOf(hashDefinitionName(table, entry, length)) | table->count;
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
