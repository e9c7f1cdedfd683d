/*
 * Follows a PostScript program token by token, without drawing, to learn the parameters, placement
 * and data range of the image it paints. `evaluateForImage` builds an `Evaluator`, whose `run`
 * takes tokens from `scanner_`; names are resolved through the dictionary stack and then the
 * operator table to member functions that work on `stack_` and return a `Flow`. What cannot be
 * computed becomes a value of type `Unknown`, which later operators pass on instead of failing.
 * `opImage` fills `call_`, finds where the data end and moves the scanner there, because program
 * text and data share one read position. Work is charged to a step budget and an allocation
 * budget, and the first reason given to `abort` ends the evaluation. When the text is done, `run`
 * weighs the images, painting operators and undefined names it noted and either hands out the call
 * or gives a refusal.
 */
#include "epsraster/evaluator.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "epsraster/byte_source.h"
#include "epsraster/filters.h"
#include "epsraster/hex_digits.h"
#include "epsraster/strips.h"
#include "epsraster/tokens.h"
#include "host/sizes.h"

namespace epsraster {
namespace {

// Bytes of strings and elements of arrays a program may make, beyond those a byte of its text
// accounts for: its buffers are the size of an image row, not of the image.
constexpr uint64_t kBaseAllocation = uint64_t{1} << 23;
// Added once for each byte of the program's text. A text of 1,000,000 bytes therefore has
// 8,388,608 + 64,000,000 units to spend, and since nothing is given back, a loop that keeps making
// buffers meets this bound even if it drops them at once.
constexpr uint64_t kAllocationPerByte = 64;
// The dictionary and graphics-state stacks of a real interpreter are of this order.
constexpr size_t kMaxDictionaryStack = 1024;
// Counts the initial state too: `opGsave` tests the size before it pushes, so the vector holds
// 1024 states at most.
constexpr size_t kMaxGraphicsStack = 1024;
// A push at this size is dropped and ends the evaluation, so a loop that only pushes stops after
// 65536 values.
constexpr size_t kMaxOperandStack = size_t{1} << 16;

// The order matters. `opType` uses the enumerator as an index into its table of type names, so a
// new type needs an entry at the same place there. `Unknown` comes first so that a plain `Value()`
// means "not known", which is what many operators push when they cannot compute a result.
enum class Type : uint8_t {
    Unknown,
    Null,
    Integer,
    Real,
    Boolean,
    Name,
    String,
    Array,
    Dictionary,
    Mark,
    Operator,
    File,
    Save,
};

// Values point at these objects, and arrays and dictionaries hold values in turn, so the names are
// needed before `Value` is defined.
struct StringObject;
struct ArrayObject;
struct DictionaryObject;
struct FileObject;

// One operand, array element or definition. Copying it copies the pointer and not the object, so
// two values can share one string, array or dictionary, and a `put` through one is seen through
// the other, as in PostScript. The pointers own nothing: the evaluator's object lists do, until
// the evaluation is over. Which members have a meaning depends on `type`.
struct Value {
    Type type = Type::Unknown;
    // Tells `{...}` from `[...]` and `foo` from `/foo`. It belongs to the value and not to the
    // shared object, so `cvx` on one copy leaves the other copies literal. `execute` pushes any
    // value that has it false.
    bool executable = false;
    int64_t integer = 0;  // Integer, Boolean (0 or 1), Operator (its index), Save (its depth)
    double real = 0;
    // Points into the evaluator's `names_`. One spelling has one address there, so names are
    // compared and hashed by pointer; a name that did not come from `intern` would match nothing.
    const std::string* name = nullptr;
    StringObject* string = nullptr;
    ArrayObject* array = nullptr;
    // `getinterval` moves this and `length` and keeps the object, so each access to an element has
    // to add the offset. An interval with offset 12 and length 3 has its element 0 at index 12 of
    // the object.
    size_t offset = 0;  // of a string's or an array's interval
    size_t length = 0;
    DictionaryObject* dictionary = nullptr;
    FileObject* file = nullptr;
};

// The bytes keep the size they were made with: the operators that write into a string replace
// exactly as many bytes as they put. Intervals held by other values rely on that, since their
// offsets are not checked again.
struct StringObject {
    std::string bytes;
    // The bytes stay empty, because nothing is read during the trial. Code that needs a string's
    // content, such as `opToken`, `sourceOf` and the colour table reader, has to test this flag
    // first.
    bool probe = false;  // stands for what a data procedure reads from the file
};

// Sized once by `makeArray` and not resized after, so references to items stay valid while a
// procedure runs. A program can put an array into itself, so a walk over nested arrays needs a
// limit or a set of those already seen.
struct ArrayObject {
    std::vector<Value> items;
};

// Keys are interned pointers, so a key has to pass through `intern` or `keyOf` before a lookup.
// Changes a program makes should go through `setEntry` or `eraseEntry`, which record the old entry
// for `restore`.
struct DictionaryObject {
    std::unordered_map<const std::string*, Value> entries;
    // Its `entries` stay empty. Questions about it are answered by `systemKnows` and
    // `operatorIndex`, and `lookup` passes over it, so callers try the operator table after a
    // failed lookup, which has the effect of systemdict lying at the bottom of the stack.
    bool system = false;     // systemdict: its names are the operators
    bool uncertain = false;  // may hold names the reader could not tell
};

// Holds no position of its own: reading happens at the scanner's position, which the program's
// text and its data share. A filter over the file is a second object with a longer filter list and
// not a pointer to the first.
struct FileObject {
    bool current = false;      // currentfile, or a filter over it
    // Set after `readThroughFilters` has decoded from the filter once. The decoder's state is not
    // kept, so a second read, or use as an image's data source, is treated as something that
    // cannot be told.
    bool consumed = false;     // read already: where it stands is the reader's no longer
    bool madeInProbe = false;  // by a data procedure, which makes it anew at each call
    bool readable = true;      // false for an encoding filter or a source the reader cannot follow
    // The name without its `Decode` ending: a `FooDecode` that `filterKindFromName` does not know
    // is kept as `Foo`, for the message shown to the user. In a chain with several such filters
    // the first one met stays.
    std::string unsupported;   // a decoding filter the reader does not decode
    // The filter nearest the file comes first, because `opFilter` copies the source's list and
    // appends its own. `currentfile /ASCII85Decode filter /DCTDecode filter` gives Ascii85 and
    // then Dct, which is the order in which `openChain` wraps them.
    std::vector<std::pair<FilterKind, FilterParameters>> filters;
};

// How an operator or procedure ended. `Normal` goes on with the next item; `Exit` unwinds to the
// innermost loop; `Stop` unwinds to `opStopped`, or ends the job; `Fail` ends the trial of a data
// procedure; `End` ends the whole evaluation and passes through `stopped`, unlike `Stop`.
enum class Flow { Normal, Exit, Stop, Fail, End };

// The current colour space, without the current colour, since an image's samples bring their own.
// `base`, `highestIndex` and `lookup` count for an Indexed space. The table is a copy, so later
// writes to the program's string do not reach it.
struct ColourState {
    // `Other` is a space whose name is known but which is not read, and `Unknown` one the program
    // computes. Neither is a refusal by itself: `spaceOfImage` turns them into a reason when an
    // image asks for the current space.
    enum class Kind { Grey, Rgb, Cmyk, Indexed, Other, Unknown };
    Kind kind = Kind::Grey;
    ColourSpace base = ColourSpace::Grey;
    int32_t highestIndex = 0;
    std::string lookup;
    std::string other;  // the name of a space the reader does not read, or why it is unknown
};

// A rectangle in device space, its sides along the axes.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x0 <= x1, y0 <= y1
};

// The current path as far as the reader follows it: the device-space points of one subpath of
// lines, enough for a rectangle. A path with curves, several subpaths, more points or a point
// the reader cannot tell is `Unknown`.
constexpr int32_t kMaxPathPoints = 5;
// Points are kept in device space, so a later change of the transform leaves them where they were
// drawn, as PostScript does. Five points allow a rectangle whose last `lineto` returns to the
// start.
struct PathState {
    enum class Kind { Empty, Lines, Unknown };
    Kind kind = Kind::Empty;
    int32_t count = 0;
    double x[kMaxPathPoints] = {};
    double y[kMaxPathPoints] = {};
    // A point added after `closepath` would begin a new subpath, so it makes the path `Unknown`.
    bool closed = false;
};

// The clip: the page's whole area until a clip the reader can tell as a rectangle narrows it.
// A clip it cannot tell leaves the rectangle as it was, which still holds the true clip.
struct ClipState {
    // While this is false, `box` has no meaning and no image counts as cut.
    bool limited = false;
    Box box;
};

// Each graphics state carries its own stack of these and `gsave` copies the stack with the state,
// so without a limit the copies could grow with both depths at once.
constexpr size_t kMaxClipSaves = 64;

// Copied whole by `gsave`. The states on the stack share nothing, so `grestore` brings back the
// transform, colour space, path and clip just by dropping the top one.
struct GraphicsState {
    Matrix ctm;
    // Once false it stays false through `translate`, `scale`, `rotate` and `concat`, which build
    // on the old transform. `setmatrix` and `initmatrix` replace the transform and make it known
    // again, as does a `grestore` to a state in which it was known.
    bool ctmKnown = true;
    ColourState colour;
    PathState path;
    ClipState clip;
    std::vector<ClipState> clipSaves;  // clipsave's stack
};

// Named ahead so that the pointer-to-member type of the operator table can be written before the
// class.
class Evaluator;
using OperatorRun = Flow (Evaluator::*)(int32_t);

// `run` serves as an identity as well as a target: `callOperator` and the walk over undecided
// branches compare it with `opPaint` and `opImage` to tell what paints. A painting operator moved
// to another function would no longer be noticed by either.
struct OperatorEntry {
    const char* name;
    OperatorRun run;
    int32_t parameter;
};

enum class Painting { No, Yes };

// Samples stored for one pixel. An Indexed image has one, its index, whatever the base; the width
// of a table entry comes from calling this with the base, so an RGB table has 3 bytes an entry.
int32_t componentsOf(ColourSpace space) {
    switch (space) {
        case ColourSpace::Grey: return 1;
        case ColourSpace::Rgb: return 3;
        case ColourSpace::Cmyk: return 4;
        case ColourSpace::Indexed: return 1;
    }
    return 1;
}

// The transform that applies `m` first and `n` after it, points being row vectors. For `10 20
// translate 100 50 scale` the scale is `m` and the translation `n`, which gives a = 100, d = 50,
// tx = 10, ty = 20. With the arguments swapped the offset would be scaled too, to 1000 and 1000.
Matrix multiply(const Matrix& m, const Matrix& n) {
    Matrix r;
    r.a = m.a * n.a + m.b * n.c;
    r.b = m.a * n.b + m.b * n.d;
    r.c = m.c * n.a + m.d * n.c;
    r.d = m.c * n.b + m.d * n.d;
    r.tx = m.tx * n.a + m.ty * n.c + n.tx;
    r.ty = m.tx * n.b + m.ty * n.d + n.ty;
    return r;
}

// Quarter turns stay exact, so that a turned picture stays axis-aligned.
void rotation(double degrees, double& cosine, double& sine) {
    // Multiples of 90 degrees are taken from a table, because `cos(pi/2)` in doubles is a small
    // number and not 0. For -90, `turns` is -1, the remainder -1 becomes 3, and the result is
    // cosine 0 and sine -1. The bound of 1e9 keeps the cast to an integer within range.
    double turns = degrees / 90.0;
    if (turns == floor(turns) && fabs(turns) < 1e9) {
        int64_t quarter = static_cast<int64_t>(turns) % 4;
        if (quarter < 0) quarter += 4;
        static const double cosines[4] = {1, 0, -1, 0};
        static const double sines[4] = {0, 1, 0, -1};
        cosine = cosines[quarter];
        sine = sines[quarter];
        return;
    }
    // Other angles have no exact values to protect, so the library functions do.
    double radians = degrees * 3.14159265358979323846 / 180.0;
    cosine = cos(radians);
    sine = sin(radians);
}

// The samples' bytes of an image: rows of `samplesPerRow` samples of `bits` each, padded to a
// byte. False when the count does not fit 63 bits.
bool imageBytes(int64_t samplesPerRow, int64_t bits, int64_t rows, uint64_t& bytes) {
    // Zero and negative counts are refused before the casts below, which would turn a negative one
    // into a huge unsigned number.
    if (samplesPerRow <= 0 || rows <= 0 || bits <= 0) return false;
    uint64_t rowBits = 0;
    // Rows are padded before they are multiplied. 5 samples of 1 bit are 5 bits, (5 + 7) / 8 = 1
    // byte, and 48 rows take 48 bytes, where padding the whole image at once would give 30. Adding
    // 7 cannot wrap, as the first product is held to INT64_MAX in an unsigned 64-bit number.
    return productWithin(static_cast<uint64_t>(samplesPerRow), static_cast<uint64_t>(bits),
                         INT64_MAX, &rowBits) &&
           productWithin((rowBits + 7) / 8, static_cast<uint64_t>(rows), INT64_MAX, &bytes);
}

// Made for one `run`; its state is not reset. An operator that meets operands it cannot use still
// takes as many as it would have taken and leaves unknown values for its results. When even their
// number is unclear, it calls `unknownEffect`. Only exhausted budgets, overfull stacks, unreadable
// text and programs held in encoded data abort.
class Evaluator {
public:
    Evaluator(const uint8_t* text, size_t size, uint64_t textOffset, bool firstImageOnly = false)
        : scanner_(text, size), textOffset_(textOffset), firstImageOnly_(firstImageOnly) {
        // Both allowances grow in proportion to the text, so time and memory stay linear in its
        // size however the program loops.
        counts_.budget = kBaseSteps + kStepsPerByte * static_cast<uint64_t>(size);
        allocationBudget_ = kBaseAllocation + kAllocationPerByte * static_cast<uint64_t>(size);
    }

    // Fills `call` only when it returns an empty string; the counts are filled in either case.
    std::string run(ImageCall& call, EvaluationCounts& counts);

    // The operators, each a small function; `parameter` tells apart the members of a family.
    Flow opPop(int32_t);
    Flow opExch(int32_t);
    Flow opDup(int32_t);
    Flow opCopy(int32_t);
    Flow opIndex(int32_t);
    Flow opRoll(int32_t);
    Flow opClear(int32_t);
    Flow opCount(int32_t);
    Flow opMark(int32_t);
    Flow opClearToMark(int32_t);
    Flow opCountToMark(int32_t);
    Flow opArithmetic(int32_t which);
    Flow opUnary(int32_t which);
    Flow opCompare(int32_t which);
    Flow opLogic(int32_t which);
    Flow opNot(int32_t);
    Flow opConstant(int32_t which);
    Flow opDict(int32_t);
    Flow opBegin(int32_t);
    Flow opEnd(int32_t);
    Flow opDef(int32_t);
    Flow opStore(int32_t);
    Flow opLoad(int32_t);
    Flow opKnown(int32_t);
    Flow opWhere(int32_t);
    Flow opUndef(int32_t);
    Flow opCurrentDict(int32_t);
    Flow opNamedDict(int32_t which);
    Flow opArray(int32_t);
    Flow opString(int32_t);
    Flow opLength(int32_t);
    Flow opGet(int32_t);
    Flow opPut(int32_t);
    Flow opGetInterval(int32_t);
    Flow opPutInterval(int32_t);
    Flow opAload(int32_t);
    Flow opAstore(int32_t);
    Flow opArrayEnd(int32_t);
    Flow opDictionaryEnd(int32_t);
    Flow opCvx(int32_t executable);
    Flow opXcheck(int32_t);
    Flow opType(int32_t);
    Flow opCvn(int32_t);
    Flow opCvi(int32_t);
    Flow opCvr(int32_t);
    Flow opBind(int32_t);
    Flow opSame(int32_t);
    Flow opExec(int32_t);
    Flow opIf(int32_t);
    Flow opIfElse(int32_t);
    Flow opRepeat(int32_t);
    Flow opFor(int32_t);
    Flow opLoop(int32_t);
    Flow opForAll(int32_t);
    Flow opExit(int32_t);
    Flow opStop(int32_t);
    Flow opStopped(int32_t);
    Flow opQuit(int32_t);
    Flow opMatrix(int32_t);
    Flow opIdentMatrix(int32_t);
    Flow opTransformBy(int32_t which);
    Flow opConcat(int32_t);
    Flow opSetMatrix(int32_t);
    Flow opCurrentMatrix(int32_t which);
    Flow opInitMatrix(int32_t);
    Flow opConcatMatrix(int32_t);
    Flow opInvertMatrix(int32_t);
    Flow opTransformPoint(int32_t which);
    Flow opGsave(int32_t);
    Flow opGrestore(int32_t all);
    Flow opSave(int32_t);
    Flow opRestore(int32_t);
    Flow opSetColorSpace(int32_t);
    Flow opSetDeviceColour(int32_t which);
    Flow opSetColor(int32_t);
    Flow opCurrentFile(int32_t);
    Flow opFilter(int32_t);
    Flow opReadString(int32_t hex);
    Flow opReadLine(int32_t);
    Flow opRead(int32_t);
    Flow opFileEnd(int32_t);
    Flow opResetFile(int32_t);
    Flow opStatus(int32_t);
    Flow opToken(int32_t);
    Flow opLanguageLevel(int32_t);
    Flow opHarmless(int32_t pops);
    Flow opNewPath(int32_t);
    Flow opClosePath(int32_t);
    Flow opPathPoint(int32_t which);
    Flow opPathUnknown(int32_t pops);
    Flow opPathArity(int32_t arity);
    Flow opGraphicsArity(int32_t arity);
    Flow opClip(int32_t);
    Flow opRectClip(int32_t);
    Flow opInitClip(int32_t);
    Flow opClipSave(int32_t);
    Flow opClipRestore(int32_t);
    Flow opArity(int32_t arity);
    Flow opPaint(int32_t);
    Flow opImage(int32_t form);
    Flow opEexec(int32_t);
    Flow opFindResource(int32_t);
    Flow opCMapDefinition(int32_t pops);
    Flow opCMapBlock(int32_t);
    Flow opCMapBlockEnd(int32_t perEntry);

private:
    // Steps and the budget.
    bool step(uint64_t count = 1) {
        // The count is added before the test, so once the budget is passed every later call fails
        // too and nested loops unwind one after another. A caller that gets false should return
        // without further work, since the reason is already recorded.
        counts_.steps += count;
        if (counts_.steps <= counts_.budget) return true;
        abort("its program takes more steps than the reader follows");
        return false;
    }
    // Keeps the first reason. While the calls unwind, others may be raised that merely follow from
    // it.
    void abort(const std::string& reason) {
        if (abortReason_.empty()) abortReason_ = reason;
    }
    bool allocate(uint64_t units);

    // The operand stack.
    void push(const Value& value) {
        // There is no return value to test: the value is dropped, and the loops that watch
        // `abortReason_` end the evaluation soon after.
        if (stack_.size() >= kMaxOperandStack) {
            abort("its program fills the operand stack");
            return;
        }
        stack_.push_back(value);
    }
    Value pop();
    Value peek(size_t depth) const;  // 0 is the top; unknown below the values known
    bool popNumber(double& number, bool& isInteger, int64_t& integer);
    bool popInteger(int64_t& integer);
    bool popBoolean(bool& boolean, bool& known);
    void unknownEffect();
    void pushInteger(int64_t value);
    void pushReal(double value);
    void pushBoolean(bool value);
    void pushNumber(double value, bool integer);

    // Objects.
    const std::string* intern(const std::string& name) { return &*names_.insert(name).first; }
    Value makeName(const std::string& name, bool executable);
    Value makeString(std::string bytes);
    Value makeArray(size_t length, bool executable);
    Value makeDictionary();
    Value makeFile();
    bool keyOf(const Value& key, const std::string*& name);

    // Names.
    enum class Found { Yes, No, Uncertain };
    // `where` is set whenever an entry was found, also for an `Uncertain` result. `executeName`
    // and `opStore` use this to tell an entry that may be shadowed from no entry at all.
    Found lookup(const std::string* name, Value& value, DictionaryObject** where = nullptr);
    void setEntry(DictionaryObject* dictionary, const std::string* key, const Value& value);
    void eraseEntry(DictionaryObject* dictionary, const std::string* key);
    void journal(DictionaryObject* dictionary, const std::string* key);
    int32_t operatorIndex(const std::string* name) const;
    Value cmapProcSet();
    bool systemKnows(const std::string* name) const;
    Flow executeName(const std::string* name);
    Flow callOperator(int32_t index);
    Flow execute(const Value& value);
    Flow runProcedure(const Value& procedure);
    bool procedureOfString(const Value& string, Value& procedure);
    Flow runUndecided(const Value& a, const Value* b);
    void walkUndecided(const Value& procedure, int32_t depth);
    void walkUndecidedString(const Value& string, int32_t depth);
    void taintName(const std::string* name);

    // The text.
    Flow scanProcedure(Scanner& scanner, Value& procedure);
    bool valueOfToken(Scanner& scanner, const Token& token, Value& value, Flow& flow);
    Flow executeToken(const Token& token);

    // Matrices.
    bool matrixOf(const Value& value, Matrix& matrix);
    bool isMatrixArray(const Value& value) const;
    void storeMatrix(const Value& array, const Matrix& matrix);
    GraphicsState& state() { return graphics_.back(); }

    // The path and the clip.
    void narrowClip(bool known, const Box& box);
    bool imageCutByClip() const;

    // Reading the file.
    bool readHexBytes(size_t count, std::string& out);

    // The image.
    bool dictionaryNumber(DictionaryObject* dictionary, const char* key, Value& value);
    std::string imageFromOperands(int32_t form, ImageCall& call, std::vector<Value>& sources);
    std::string imageFromDictionary(const Value& dictionary, bool mask, ImageCall& call,
                                    std::vector<Value>& sources);
    std::string spaceOfImage(ImageCall& call);
    std::string sourceOf(const Value& value, DataSource& source);
    std::string probeProcedure(const Value& procedure, DataSource& source);
    std::string findDataEnd(const ImageCall& call, size_t start, size_t& end);
    std::string endOfFilteredData(const DataSource& source, size_t start, uint64_t need,
                                  size_t& end);
    std::unique_ptr<ByteSource> openChain(
        const std::vector<std::pair<FilterKind, FilterParameters>>& filters, size_t start,
        uint64_t limit, ByteSource*& nearest, std::string& problem);
    bool drainChain(ByteSource& chain, std::string* kept, size_t keep, std::string& problem);
    Flow readThroughFilters(const Value& file, Value string);
    std::string endOfStreamsEachCall(const ImageCall& call, uint64_t total, size_t start,
                                     size_t& end);
    std::string readColourSpace(const Value& space, ColourState& colour);

    // The one read position of the evaluation. `readstring`, `readline`, `eexec` and images move
    // it past what they take, so the next token is read from behind those bytes. Strings run as
    // programs get scanners of their own.
    Scanner scanner_;
    // Turns a position in the text into one in the file. If the text begins at byte 30 of a binary
    // EPS file and the data stand at position 500 of the text, the data source's offset is 530.
    uint64_t textOffset_;
    EvaluationCounts counts_;
    uint64_t allocationBudget_ = 0;
    // Grows and is never reduced, since the objects live until the end. `allocate` keeps it at or
    // below the budget.
    uint64_t allocated_ = 0;
    std::string abortReason_;

    // The operands whose values or places are known. Below its bottom may lie more than this, left
    // by operators that were not followed, which is why taking from an empty stack gives an
    // unknown value and no error.
    std::vector<Value> stack_;
    // True once the real number of operands can no longer be told. `count` then answers with an
    // unknown value. `clear` makes the stack certain again, since it empties whatever is there.
    bool stackUncertain_ = false;
    // The values at indexes below this are of type `Unknown`, so that `unknownEffect` can skip
    // them. Code that takes values away or reorders them has to lower it, as `pop` and `opRoll`
    // do; otherwise a known value pushed later could sit below it and `peek` would hide it.
    size_t unknownBelow_ = 0;  // values below this depth were made unknown already
    // The last one is the current dictionary, where `def` writes. The first three are permanent,
    // and `end` leaves them in place.
    std::vector<DictionaryObject*> dictionaries_;  // systemdict, globaldict, userdict, ...
    // Starts with one state and keeps at least one, so `state()` can take the last without a test.
    std::vector<GraphicsState> graphics_{GraphicsState()};
    // A save: the graphics stack's depth and the journal's length when it was made. Changes
    // to dictionaries made under a save are journaled, so that restore undoes them.
    struct SaveLevel {
        // The depth before `save` pushed its own copy of the state. Cutting the stack back to it
        // in `restore` therefore drops that copy as well.
        size_t graphics;
        size_t journal;
    };
    std::vector<SaveLevel> saves_;
    // The entry as it was before a change. `existed` false means that the key was absent, so
    // undoing the change erases it instead of writing `old` back.
    struct JournalEntry {
        DictionaryObject* dictionary;
        const std::string* key;
        bool existed;
        Value old;
    };
    std::vector<JournalEntry> journal_;
    // Shared by procedures, executed names and operators given to `exec`. Each of those is a
    // nested call in this program too, so the limit also bounds the real call stack.
    int32_t depth_ = 0;
    // Loops that an `exit` could end at this point. `opStopped` sets it to zero for its procedure
    // and puts it back afterwards.
    int32_t loops_ = 0;
    // While this is above zero, an undefined name unwinds as an error that the program catches,
    // instead of being noted as a reason to refuse the file.
    int32_t stopped_ = 0;        // stopped contexts open
    // Evaluation goes on after such a name, but `run` refuses the file for it in the end, even if
    // an image was found.
    std::string undefinedName_;  // the first name executed that nothing defines

    // The set is node based, so its strings keep their addresses while it grows. Pointers into it
    // serve as names all over the evaluator.
    std::unordered_set<std::string> names_;
    // From an interned name to its index in `kOperators`. The CMap operators are left out on
    // purpose: they are reached through the entries of their own dictionary.
    std::unordered_map<const std::string*, int32_t> operators_;
    // Names an interpreter knows, including ones not followed here. Such a name makes the stack
    // unknown when executed, but it is not an undefined name.
    std::unordered_set<const std::string*> systemNames_;
    // These lists own the objects of the evaluation and free none of them before it is over. The
    // plain pointers in values, dictionaries and the journal hence cannot dangle, whatever the
    // program drops or restores.
    std::vector<std::unique_ptr<StringObject>> strings_;
    std::vector<std::unique_ptr<ArrayObject>> arrays_;
    std::vector<std::unique_ptr<DictionaryObject>> dictionaryObjects_;
    std::vector<std::unique_ptr<FileObject>> files_;
    DictionaryObject* systemDict_ = nullptr;
    DictionaryObject* globalDict_ = nullptr;
    DictionaryObject* userDict_ = nullptr;
    DictionaryObject* statusDict_ = nullptr;
    DictionaryObject* errorDict_ = nullptr;
    // What `/CIDInit /ProcSet findresource` gives, made when first asked for; and the entries
    // the latest `n begincidrange` and its like announced (-1: not known).
    DictionaryObject* cmapProcSet_ = nullptr;
    int64_t cmapBlockEntries_ = -1;

    // What the page does.
    int32_t images_ = 0;
    // When it is false, the number in `images_` is a lower bound, and the message says "more than
    // one" instead of a number.
    bool imageCounted_ = true;  // false once an image's data could not be passed over
    bool undecidedImage_ = false;
    std::string paints_;         // the first painting operator executed
    std::string imageProblem_;   // why the first image cannot be read
    bool imageClipped_ = false;  // a clip the reader knows cuts into an image
    // The record of the first image. When several images turn out to be strips of one picture,
    // `run` replaces it with the merged call.
    ImageCall call_;
    std::vector<ImageCall> calls_;  // with a second image, every one up to kMaxStripCalls
    // While set, `callOperator` admits a short list of operators, and the reading operators note
    // what they would read instead of moving the scanner.
    bool probing_ = false;
    // Stop at the first image call, its data not read past: for a caller that wants the image's
    // parameters and placement and reads the data itself.
    bool firstImageOnly_ = false;
    // Makes `run` return right after the first image, before the tests for other paint, clipping
    // and undefined names, none of which have seen the rest of the page.
    bool stoppedAtImage_ = false;
    // Set where the trial meets something it cannot follow, so that `probeProcedure` refuses the
    // procedure whatever `Flow` came back.
    bool probeFailed_ = false;
    // What one read in a data procedure asked for. `length` is the size of the string passed in
    // and becomes the number of bytes per call.
    struct ProbeRead {
        bool hex = false;
        FileObject* file = nullptr;
        size_t length = 0;
    };
    std::vector<ProbeRead> probeReads_;
};

// The operators the reader knows. Those that paint are in `kPainting`; every other name a
// program executes is unknown.
const OperatorEntry kOperators[] = {
    {"pop", &Evaluator::opPop, 0},
    {"exch", &Evaluator::opExch, 0},
    {"dup", &Evaluator::opDup, 0},
    {"copy", &Evaluator::opCopy, 0},
    {"index", &Evaluator::opIndex, 0},
    {"roll", &Evaluator::opRoll, 0},
    {"clear", &Evaluator::opClear, 0},
    {"count", &Evaluator::opCount, 0},
    {"mark", &Evaluator::opMark, 0},
    {"[", &Evaluator::opMark, 0},
    {"<<", &Evaluator::opMark, 0},
    {"cleartomark", &Evaluator::opClearToMark, 0},
    {"counttomark", &Evaluator::opCountToMark, 0},
    {"]", &Evaluator::opArrayEnd, 0},
    {">>", &Evaluator::opDictionaryEnd, 0},
    {"add", &Evaluator::opArithmetic, 0},
    {"sub", &Evaluator::opArithmetic, 1},
    {"mul", &Evaluator::opArithmetic, 2},
    {"div", &Evaluator::opArithmetic, 3},
    {"idiv", &Evaluator::opArithmetic, 4},
    {"mod", &Evaluator::opArithmetic, 5},
    {"atan", &Evaluator::opArithmetic, 6},
    {"exp", &Evaluator::opArithmetic, 7},
    {"bitshift", &Evaluator::opArithmetic, 8},
    {"neg", &Evaluator::opUnary, 0},
    {"abs", &Evaluator::opUnary, 1},
    {"ceiling", &Evaluator::opUnary, 2},
    {"floor", &Evaluator::opUnary, 3},
    {"round", &Evaluator::opUnary, 4},
    {"truncate", &Evaluator::opUnary, 5},
    {"sqrt", &Evaluator::opUnary, 6},
    {"sin", &Evaluator::opUnary, 7},
    {"cos", &Evaluator::opUnary, 8},
    {"ln", &Evaluator::opUnary, 9},
    {"log", &Evaluator::opUnary, 10},
    {"cvi", &Evaluator::opCvi, 0},
    {"cvr", &Evaluator::opCvr, 0},
    {"eq", &Evaluator::opCompare, 0},
    {"ne", &Evaluator::opCompare, 1},
    {"gt", &Evaluator::opCompare, 2},
    {"ge", &Evaluator::opCompare, 3},
    {"lt", &Evaluator::opCompare, 4},
    {"le", &Evaluator::opCompare, 5},
    {"and", &Evaluator::opLogic, 0},
    {"or", &Evaluator::opLogic, 1},
    {"xor", &Evaluator::opLogic, 2},
    {"not", &Evaluator::opNot, 0},
    {"true", &Evaluator::opConstant, 1},
    {"false", &Evaluator::opConstant, 0},
    {"null", &Evaluator::opConstant, 2},
    {"dict", &Evaluator::opDict, 0},
    {"begin", &Evaluator::opBegin, 0},
    {"end", &Evaluator::opEnd, 0},
    {"def", &Evaluator::opDef, 0},
    {"store", &Evaluator::opStore, 0},
    {"load", &Evaluator::opLoad, 0},
    {"known", &Evaluator::opKnown, 0},
    {"where", &Evaluator::opWhere, 0},
    {"undef", &Evaluator::opUndef, 0},
    {"currentdict", &Evaluator::opCurrentDict, 0},
    {"systemdict", &Evaluator::opNamedDict, 0},
    {"globaldict", &Evaluator::opNamedDict, 1},
    {"userdict", &Evaluator::opNamedDict, 2},
    {"statusdict", &Evaluator::opNamedDict, 3},
    {"errordict", &Evaluator::opNamedDict, 4},
    {"array", &Evaluator::opArray, 0},
    {"string", &Evaluator::opString, 0},
    {"length", &Evaluator::opLength, 0},
    {"get", &Evaluator::opGet, 0},
    {"put", &Evaluator::opPut, 0},
    {"getinterval", &Evaluator::opGetInterval, 0},
    {"putinterval", &Evaluator::opPutInterval, 0},
    {"aload", &Evaluator::opAload, 0},
    {"astore", &Evaluator::opAstore, 0},
    {"cvx", &Evaluator::opCvx, 1},
    {"cvlit", &Evaluator::opCvx, 0},
    {"xcheck", &Evaluator::opXcheck, 0},
    {"type", &Evaluator::opType, 0},
    {"cvn", &Evaluator::opCvn, 0},
    {"bind", &Evaluator::opBind, 0},
    {"readonly", &Evaluator::opSame, 0},
    {"executeonly", &Evaluator::opSame, 0},
    {"noaccess", &Evaluator::opSame, 0},
    {"exec", &Evaluator::opExec, 0},
    {"if", &Evaluator::opIf, 0},
    {"ifelse", &Evaluator::opIfElse, 0},
    {"repeat", &Evaluator::opRepeat, 0},
    {"for", &Evaluator::opFor, 0},
    {"loop", &Evaluator::opLoop, 0},
    {"forall", &Evaluator::opForAll, 0},
    {"exit", &Evaluator::opExit, 0},
    {"stop", &Evaluator::opStop, 0},
    {"stopped", &Evaluator::opStopped, 0},
    {"quit", &Evaluator::opQuit, 0},
    {"matrix", &Evaluator::opMatrix, 0},
    {"identmatrix", &Evaluator::opIdentMatrix, 0},
    {"translate", &Evaluator::opTransformBy, 0},
    {"scale", &Evaluator::opTransformBy, 1},
    {"rotate", &Evaluator::opTransformBy, 2},
    {"concat", &Evaluator::opConcat, 0},
    {"setmatrix", &Evaluator::opSetMatrix, 0},
    {"currentmatrix", &Evaluator::opCurrentMatrix, 0},
    {"defaultmatrix", &Evaluator::opCurrentMatrix, 1},
    {"initmatrix", &Evaluator::opInitMatrix, 0},
    {"concatmatrix", &Evaluator::opConcatMatrix, 0},
    {"invertmatrix", &Evaluator::opInvertMatrix, 0},
    {"transform", &Evaluator::opTransformPoint, 0},
    {"itransform", &Evaluator::opTransformPoint, 1},
    {"dtransform", &Evaluator::opTransformPoint, 2},
    {"idtransform", &Evaluator::opTransformPoint, 3},
    {"gsave", &Evaluator::opGsave, 0},
    {"grestore", &Evaluator::opGrestore, 0},
    {"grestoreall", &Evaluator::opGrestore, 1},
    {"save", &Evaluator::opSave, 0},
    {"restore", &Evaluator::opRestore, 0},
    {"setcolorspace", &Evaluator::opSetColorSpace, 0},
    {"setgray", &Evaluator::opSetDeviceColour, 1},
    {"setrgbcolor", &Evaluator::opSetDeviceColour, 3},
    {"sethsbcolor", &Evaluator::opSetDeviceColour, 33},
    {"setcmykcolor", &Evaluator::opSetDeviceColour, 4},
    {"setcolor", &Evaluator::opSetColor, 0},
    {"currentfile", &Evaluator::opCurrentFile, 0},
    {"filter", &Evaluator::opFilter, 0},
    {"readhexstring", &Evaluator::opReadString, 1},
    {"readstring", &Evaluator::opReadString, 0},
    {"readline", &Evaluator::opReadLine, 0},
    {"read", &Evaluator::opRead, 0},
    {"flushfile", &Evaluator::opFileEnd, 0},
    {"closefile", &Evaluator::opFileEnd, 1},
    {"resetfile", &Evaluator::opResetFile, 0},
    {"status", &Evaluator::opStatus, 0},
    {"token", &Evaluator::opToken, 0},
    {"languagelevel", &Evaluator::opLanguageLevel, 0},
    {"eexec", &Evaluator::opEexec, 0},
    // Operators that neither paint nor change what the reader tracks, by how many operands
    // they take.
    {"newpath", &Evaluator::opNewPath, 0},
    {"closepath", &Evaluator::opClosePath, 0},
    {"clip", &Evaluator::opClip, 0},
    {"eoclip", &Evaluator::opClip, 0},
    {"initclip", &Evaluator::opInitClip, 0},
    {"clippath", &Evaluator::opPathUnknown, 0},
    {"clipsave", &Evaluator::opClipSave, 0},
    {"cliprestore", &Evaluator::opClipRestore, 0},
    {"showpage", &Evaluator::opHarmless, 0},
    {"copypage", &Evaluator::opHarmless, 0},
    {"flush", &Evaluator::opHarmless, 0},
    {"pstack", &Evaluator::opHarmless, 0},
    {"setlinewidth", &Evaluator::opHarmless, 1},
    {"setlinecap", &Evaluator::opHarmless, 1},
    {"setlinejoin", &Evaluator::opHarmless, 1},
    {"setmiterlimit", &Evaluator::opHarmless, 1},
    {"setflat", &Evaluator::opHarmless, 1},
    {"setoverprint", &Evaluator::opHarmless, 1},
    {"setstrokeadjust", &Evaluator::opHarmless, 1},
    {"setsmoothness", &Evaluator::opHarmless, 1},
    {"setpagedevice", &Evaluator::opHarmless, 1},
    {"setglobal", &Evaluator::opHarmless, 1},
    {"setpacking", &Evaluator::opHarmless, 1},
    {"setuserparams", &Evaluator::opHarmless, 1},
    {"setfont", &Evaluator::opHarmless, 1},
    {"print", &Evaluator::opHarmless, 1},
    {"=", &Evaluator::opHarmless, 1},
    {"==", &Evaluator::opHarmless, 1},
    {"setdash", &Evaluator::opHarmless, 2},
    {"moveto", &Evaluator::opPathPoint, 0},
    {"rmoveto", &Evaluator::opPathPoint, 1},
    {"lineto", &Evaluator::opPathPoint, 2},
    {"rlineto", &Evaluator::opPathPoint, 3},
    {"rectclip", &Evaluator::opRectClip, 0},
    {"arc", &Evaluator::opPathUnknown, 5},
    {"arcn", &Evaluator::opPathUnknown, 5},
    {"arct", &Evaluator::opPathUnknown, 5},
    {"curveto", &Evaluator::opPathUnknown, 6},
    {"rcurveto", &Evaluator::opPathUnknown, 6},
    // Operators the reader does not follow but whose operands it knows: what they take is
    // taken, and what they give is unknown (the parameter is taken * 16 + given).
    {"currentpacking", &Evaluator::opArity, 1},
    {"currentglobal", &Evaluator::opArity, 1},
    {"currentshared", &Evaluator::opArity, 1},
    {"vmstatus", &Evaluator::opArity, 3},
    {"usertime", &Evaluator::opArity, 1},
    {"realtime", &Evaluator::opArity, 1},
    {"currentpoint", &Evaluator::opArity, 2},
    {"currentgray", &Evaluator::opArity, 1},
    {"currentrgbcolor", &Evaluator::opArity, 3},
    {"currenthsbcolor", &Evaluator::opArity, 3},
    {"currentcmykcolor", &Evaluator::opArity, 4},
    {"currentlinewidth", &Evaluator::opArity, 1},
    {"currentlinecap", &Evaluator::opArity, 1},
    {"currentlinejoin", &Evaluator::opArity, 1},
    {"currentmiterlimit", &Evaluator::opArity, 1},
    {"currentflat", &Evaluator::opArity, 1},
    {"currentdash", &Evaluator::opArity, 2},
    {"currentscreen", &Evaluator::opArity, 3},
    {"currenttransfer", &Evaluator::opArity, 1},
    {"currentoverprint", &Evaluator::opArity, 1},
    {"currentsmoothness", &Evaluator::opArity, 1},
    {"currentstrokeadjust", &Evaluator::opArity, 1},
    {"currentcolorspace", &Evaluator::opArity, 1},
    {"currentfont", &Evaluator::opArity, 1},
    {"currentpagedevice", &Evaluator::opArity, 1},
    {"currentsystemparams", &Evaluator::opArity, 1},
    {"currentuserparams", &Evaluator::opArity, 1},
    {"currentobjectformat", &Evaluator::opArity, 1},
    {"currentblackgeneration", &Evaluator::opArity, 1},
    {"currentundercolorremoval", &Evaluator::opArity, 1},
    {"currenthalftone", &Evaluator::opArity, 1},
    {"currentcolorrendering", &Evaluator::opArity, 1},
    {"currentcolortransfer", &Evaluator::opArity, 4},
    {"pathbbox", &Evaluator::opArity, 4},
    {"rand", &Evaluator::opArity, 1},
    {"rrand", &Evaluator::opArity, 1},
    {"product", &Evaluator::opArity, 1},
    {"version", &Evaluator::opArity, 1},
    {"revision", &Evaluator::opArity, 1},
    {"serialnumber", &Evaluator::opArity, 1},
    {"countdictstack", &Evaluator::opArity, 1},
    {"countexecstack", &Evaluator::opArity, 1},
    {"gstate", &Evaluator::opArity, 1},
    {"cachestatus", &Evaluator::opArity, 7},
    {"settransfer", &Evaluator::opArity, 16},
    {"setscreen", &Evaluator::opArity, 48},
    {"setcolorscreen", &Evaluator::opArity, 192},
    {"setcolortransfer", &Evaluator::opArity, 64},
    {"sethalftone", &Evaluator::opArity, 16},
    {"setblackgeneration", &Evaluator::opArity, 16},
    {"setundercolorremoval", &Evaluator::opArity, 16},
    {"setcolorrendering", &Evaluator::opArity, 16},
    {"setsystemparams", &Evaluator::opArity, 16},
    {"setdevparams", &Evaluator::opArity, 32},
    {"setobjectformat", &Evaluator::opArity, 16},
    {"setvmthreshold", &Evaluator::opArity, 16},
    {"vmreclaim", &Evaluator::opArity, 16},
    {"setshared", &Evaluator::opArity, 16},
    {"setcachelimit", &Evaluator::opArity, 16},
    {"setucacheparams", &Evaluator::opArity, 16},
    {"setgstate", &Evaluator::opGraphicsArity, 16},
    {"srand", &Evaluator::opArity, 16},
    {"setcachedevice", &Evaluator::opArity, 96},
    {"setcachedevice2", &Evaluator::opArity, 160},
    {"setcharwidth", &Evaluator::opArity, 32},
    {"setbbox", &Evaluator::opArity, 64},
    {"selectfont", &Evaluator::opArity, 32},
    {"undefinefont", &Evaluator::opArity, 16},
    {"undefineresource", &Evaluator::opArity, 32},
    {"setpattern", &Evaluator::opArity, 16},
    {"setdistillerparams", &Evaluator::opArity, 16},
    {"initgraphics", &Evaluator::opGraphicsArity, 0},
    {"strokepath", &Evaluator::opPathArity, 0},
    {"flattenpath", &Evaluator::opPathArity, 0},
    {"reversepath", &Evaluator::opPathArity, 0},
    {"nulldevice", &Evaluator::opArity, 0},
    {"cleardictstack", &Evaluator::opArity, 0},
    {"charpath", &Evaluator::opPathArity, 32},
    {"uappend", &Evaluator::opPathArity, 16},
    {"echo", &Evaluator::opArity, 16},
    {"findfont", &Evaluator::opArity, 17},
    {"scalefont", &Evaluator::opArity, 33},
    {"makefont", &Evaluator::opArity, 33},
    {"definefont", &Evaluator::opArity, 33},
    {"stringwidth", &Evaluator::opArity, 18},
    {"cvs", &Evaluator::opArity, 33},
    {"cvrs", &Evaluator::opArity, 49},
    {"findresource", &Evaluator::opFindResource, 0},
    {"defineresource", &Evaluator::opArity, 49},
    {"findencoding", &Evaluator::opArity, 17},
    {"makepattern", &Evaluator::opArity, 33},
    {"composefont", &Evaluator::opArity, 49},
    {"currentgstate", &Evaluator::opArity, 17},
    {"maxlength", &Evaluator::opArity, 17},
    {"gcheck", &Evaluator::opArity, 17},
    {"rcheck", &Evaluator::opArity, 17},
    {"wcheck", &Evaluator::opArity, 17},
    {"bytesavailable", &Evaluator::opArity, 17},
    {"fileposition", &Evaluator::opArity, 17},
    {"upath", &Evaluator::opArity, 17},
    {"internaldict", &Evaluator::opArity, 17},
    {"dictstack", &Evaluator::opArity, 17},
    {"execstack", &Evaluator::opArity, 17},
    {"findcolorrendering", &Evaluator::opArity, 18},
    {"arcto", &Evaluator::opPathArity, 84},
    // Painting.
    {"fill", &Evaluator::opPaint, 0},
    {"eofill", &Evaluator::opPaint, 0},
    {"stroke", &Evaluator::opPaint, 0},
    {"rectfill", &Evaluator::opPaint, 0},
    {"rectstroke", &Evaluator::opPaint, 0},
    {"ufill", &Evaluator::opPaint, 0},
    {"ueofill", &Evaluator::opPaint, 0},
    {"ustroke", &Evaluator::opPaint, 0},
    {"show", &Evaluator::opPaint, 0},
    {"ashow", &Evaluator::opPaint, 0},
    {"widthshow", &Evaluator::opPaint, 0},
    {"awidthshow", &Evaluator::opPaint, 0},
    {"kshow", &Evaluator::opPaint, 0},
    {"xshow", &Evaluator::opPaint, 0},
    {"yshow", &Evaluator::opPaint, 0},
    {"xyshow", &Evaluator::opPaint, 0},
    {"glyphshow", &Evaluator::opPaint, 0},
    {"cshow", &Evaluator::opPaint, 0},
    {"shfill", &Evaluator::opPaint, 0},
    {"erasepage", &Evaluator::opPaint, 0},
    {"execform", &Evaluator::opPaint, 0},
    {"image", &Evaluator::opImage, 0},
    {"colorimage", &Evaluator::opImage, 1},
    {"imagemask", &Evaluator::opImage, 2},
};

// These equal the parameter column of the `colorimage` and `imagemask` rows above and have to
// change with them.
constexpr int32_t kColorImageForm = 1, kImageMaskForm = 2;  // and 0 for image
// Also the first index of the CMap operators, which are numbered on from here.
constexpr int32_t kOperatorCount = sizeof kOperators / sizeof kOperators[0];

// The names of the ProcSet that `/CIDInit /ProcSet findresource` gives, which build a CMap and
// paint nothing. They are known only in that dictionary, not as systemdict names; their index
// as operators follows kOperators'. `n begincidrange` and its like announce n entries of a few
// values each, which the matching end takes.
const OperatorEntry kCMapOperators[] = {
    {"begincmap", &Evaluator::opCMapDefinition, 0},
    {"endcmap", &Evaluator::opCMapDefinition, 0},
    {"usecmap", &Evaluator::opCMapDefinition, 1},
    {"begincodespacerange", &Evaluator::opCMapBlock, 0},
    {"endcodespacerange", &Evaluator::opCMapBlockEnd, 2},
    {"begincidrange", &Evaluator::opCMapBlock, 0},
    {"endcidrange", &Evaluator::opCMapBlockEnd, 3},
    {"begincidchar", &Evaluator::opCMapBlock, 0},
    {"endcidchar", &Evaluator::opCMapBlockEnd, 2},
    {"beginbfchar", &Evaluator::opCMapBlock, 0},
    {"endbfchar", &Evaluator::opCMapBlockEnd, 2},
    {"beginbfrange", &Evaluator::opCMapBlock, 0},
    {"endbfrange", &Evaluator::opCMapBlockEnd, 3},
    {"beginnotdefchar", &Evaluator::opCMapBlock, 0},
    {"endnotdefchar", &Evaluator::opCMapBlockEnd, 2},
    {"beginnotdefrange", &Evaluator::opCMapBlock, 0},
    {"endnotdefrange", &Evaluator::opCMapBlockEnd, 3},
    {"usefont", &Evaluator::opHarmless, 1},
    {"beginusematrix", &Evaluator::opHarmless, 1},
    {"endusematrix", &Evaluator::opHarmless, 1},
};

// Takes an index from `operatorIndex` or from an operator value, never -1. `kOperatorCount + 2`,
// for example, is the third CMap entry, `usecmap`.
const OperatorEntry& operatorEntry(int32_t index) {
    return index < kOperatorCount ? kOperators[index] : kCMapOperators[index - kOperatorCount];
}

// The names of a level 3 interpreter's systemdict, for `where` and `known`, so that a program
// asking for one takes the branch an interpreter would, and so that a name neither there nor
// defined by the file is told apart: an interpreter stops with an error on it, or has it from
// elsewhere and may paint with it.
const char* const kSystemNames[] = {
    "abs",
    "add",
    "aload",
    "anchorsearch",
    "and",
    "arc",
    "arcn",
    "arct",
    "arcto",
    "array",
    "ashow",
    "astore",
    "atan",
    "awidthshow",
    "begin",
    "bind",
    "bitshift",
    "bytesavailable",
    "cachestatus",
    "ceiling",
    "charpath",
    "clear",
    "cleardictstack",
    "cleartomark",
    "clip",
    "clippath",
    "cliprestore",
    "clipsave",
    "closefile",
    "closepath",
    "colorimage",
    "composefont",
    "concat",
    "concatmatrix",
    "copy",
    "copypage",
    "cos",
    "count",
    "countdictstack",
    "countexecstack",
    "counttomark",
    "cshow",
    "currentblackgeneration",
    "currentcacheparams",
    "currentcmykcolor",
    "currentcolor",
    "currentcolorrendering",
    "currentcolorscreen",
    "currentcolorspace",
    "currentcolortransfer",
    "currentdash",
    "currentdevparams",
    "currentdict",
    "currentfile",
    "currentflat",
    "currentfont",
    "currentglobal",
    "currentgray",
    "currentgstate",
    "currenthalftone",
    "currenthsbcolor",
    "currentlinecap",
    "currentlinejoin",
    "currentlinewidth",
    "currentmatrix",
    "currentmiterlimit",
    "currentobjectformat",
    "currentoverprint",
    "currentpacking",
    "currentpagedevice",
    "currentpoint",
    "currentrgbcolor",
    "currentscreen",
    "currentshared",
    "currentsmoothness",
    "currentstrokeadjust",
    "currentsystemparams",
    "currenttransfer",
    "currentundercolorremoval",
    "currentuserparams",
    "curveto",
    "cvi",
    "cvlit",
    "cvn",
    "cvr",
    "cvrs",
    "cvs",
    "cvx",
    "def",
    "defaultmatrix",
    "definefont",
    "defineresource",
    "defineuserobject",
    "deletefile",
    "dict",
    "dictstack",
    "div",
    "dtransform",
    "dup",
    "echo",
    "eexec",
    "end",
    "eoclip",
    "eofill",
    "eq",
    "erasepage",
    "errordict",
    "exch",
    "exec",
    "execform",
    "execstack",
    "execuserobject",
    "executeonly",
    "executive",
    "exit",
    "exp",
    "false",
    "file",
    "filenameforall",
    "fileposition",
    "fill",
    "filter",
    "findcolorrendering",
    "findencoding",
    "findfont",
    "findresource",
    "flattenpath",
    "floor",
    "flush",
    "flushfile",
    "FontDirectory",
    "for",
    "forall",
    "gcheck",
    "ge",
    "get",
    "getinterval",
    "globaldict",
    "GlobalFontDirectory",
    "glyphshow",
    "grestore",
    "grestoreall",
    "gsave",
    "gstate",
    "gt",
    "identmatrix",
    "idiv",
    "idtransform",
    "if",
    "ifelse",
    "image",
    "imagemask",
    "index",
    "ineofill",
    "infill",
    "initclip",
    "initgraphics",
    "initmatrix",
    "instroke",
    "internaldict",
    "inueofill",
    "inufill",
    "inustroke",
    "invertmatrix",
    "ISOLatin1Encoding",
    "itransform",
    "known",
    "kshow",
    "languagelevel",
    "le",
    "length",
    "lineto",
    "ln",
    "load",
    "log",
    "loop",
    "lt",
    "makefont",
    "makepattern",
    "mark",
    "matrix",
    "maxlength",
    "mod",
    "moveto",
    "mul",
    "ne",
    "neg",
    "newpath",
    "noaccess",
    "not",
    "null",
    "nulldevice",
    "or",
    "packedarray",
    "pathbbox",
    "pathforall",
    "pop",
    "print",
    "printobject",
    "product",
    "prompt",
    "pstack",
    "put",
    "putinterval",
    "quit",
    "rand",
    "rcheck",
    "rcurveto",
    "read",
    "readhexstring",
    "readline",
    "readonly",
    "readstring",
    "realtime",
    "rectclip",
    "rectfill",
    "rectstroke",
    "renamefile",
    "repeat",
    "resetfile",
    "resourceforall",
    "resourcestatus",
    "restore",
    "reversepath",
    "revision",
    "rlineto",
    "rmoveto",
    "roll",
    "rootfont",
    "rotate",
    "round",
    "rrand",
    "run",
    "save",
    "scale",
    "scalefont",
    "scheck",
    "search",
    "selectfont",
    "serialnumber",
    "setbbox",
    "setblackgeneration",
    "setcachedevice",
    "setcachedevice2",
    "setcachelimit",
    "setcacheparams",
    "setcharwidth",
    "setcmykcolor",
    "setcolor",
    "setcolorrendering",
    "setcolorscreen",
    "setcolorspace",
    "setcolortransfer",
    "setdash",
    "setdevparams",
    "setfileposition",
    "setflat",
    "setfont",
    "setglobal",
    "setgray",
    "setgstate",
    "sethalftone",
    "sethsbcolor",
    "setlinecap",
    "setlinejoin",
    "setlinewidth",
    "setmatrix",
    "setmiterlimit",
    "setobjectformat",
    "setoverprint",
    "setpacking",
    "setpagedevice",
    "setpattern",
    "setrgbcolor",
    "setscreen",
    "setshared",
    "setsmoothness",
    "setstrokeadjust",
    "setsystemparams",
    "settransfer",
    "setucacheparams",
    "setundercolorremoval",
    "setuserparams",
    "setvmthreshold",
    "shareddict",
    "SharedFontDirectory",
    "shfill",
    "show",
    "showpage",
    "sin",
    "sqrt",
    "srand",
    "stack",
    "StandardEncoding",
    "start",
    "startjob",
    "status",
    "statusdict",
    "stop",
    "stopped",
    "store",
    "string",
    "stringwidth",
    "stroke",
    "strokepath",
    "sub",
    "systemdict",
    "token",
    "transform",
    "translate",
    "true",
    "truncate",
    "type",
    "uappend",
    "ucache",
    "ucachestatus",
    "ueofill",
    "ufill",
    "undef",
    "undefinefont",
    "undefineresource",
    "undefineuserobject",
    "upath",
    "userdict",
    "UserObjects",
    "usertime",
    "ustroke",
    "ustrokepath",
    "version",
    "vmreclaim",
    "vmstatus",
    "wcheck",
    "where",
    "widthshow",
    "write",
    "writehexstring",
    "writeobject",
    "writestring",
    "xcheck",
    "xor",
    "xshow",
    "xyshow",
    "yshow",
    "=",
    "==",
    "$error",
    "addglyph",
    "beginrearrangedfont",
    "endrearrangedfont",
    "GetHalftoneName",
    "GetPageDeviceName",
    "GetSubstituteCRD",
    "removeall",
    "removeglyphs",
    "setundercolorremoval",
    "settrapparams",
    "settrapzone",
    "currenttrapparams",
    "StartData",
    "letter",
    "legal",
    "a4",
    "note",
    "setdistillerparams",
    "currentdistillerparams",
};

bool isNumber(const Value& value) {
    return value.type == Type::Integer || value.type == Type::Real;
}

// Meant for values that passed `isNumber`; the other types would give the default of `real`, which
// is 0.
double numberOf(const Value& value) {
    return value.type == Type::Integer ? static_cast<double>(value.integer) : value.real;
}

// A copy of the interval and not a view. Callers that write into a string rely on this, because
// source and target may be intervals of one string.
std::string stringBytes(const Value& value) {
    return value.string->bytes.substr(value.offset, value.length);
}

// Sets up the dictionaries, runs the tokens, then judges. The order of the tests decides which
// reason a user sees: an abort first, then the number of images, other paint, an undecided second
// image, trouble with the image itself, clipping and last an undefined name.
std::string Evaluator::run(ImageCall& call, EvaluationCounts& counts) {
    // The table's names are interned first, so that later lookups compare addresses.
    for (size_t i = 0; i < sizeof kOperators / sizeof kOperators[0]; i++)
        operators_[intern(kOperators[i].name)] = static_cast<int32_t>(i);
    // A name may be in both tables; `operatorIndex` is asked first, so what can be followed is
    // followed.
    for (const char* name : kSystemNames) systemNames_.insert(intern(name));
    systemDict_ = makeDictionary().dictionary;
    systemDict_->system = true;
    globalDict_ = makeDictionary().dictionary;
    userDict_ = makeDictionary().dictionary;
    statusDict_ = makeDictionary().dictionary;
    errorDict_ = makeDictionary().dictionary;
    // userdict lies on top, so a program that has not called `begin` defines its names there.
    dictionaries_ = {systemDict_, globalDict_, userDict_};

    Token token;
    // Procedures do not come through here: a `{` is read to its end by `executeToken`, and their
    // contents run from memory.
    while (abortReason_.empty()) {
        scanner_.next(token);
        if (token.kind == Token::Kind::End) break;
        if (!step()) break;
        Flow flow = executeToken(token);
        if (flow == Flow::End || flow == Flow::Stop) break;  // stop ends the job
    }
    // Given to the caller before any verdict, so that a refused file reports its counts as well.
    counts = counts_;
    if (!abortReason_.empty()) return abortReason_;
    if (stoppedAtImage_) {
        if (!imageProblem_.empty()) return imageProblem_;
        call = call_;
        return std::string();
    }
    // Several images are accepted only as strips of one picture.
    if (images_ > 1) {
        if (!imageCounted_) return "it draws more than one image";
        // Images that are the strips of one picture are that picture.
        ImageCall merged;
        // `calls_` holds an entry for each image whose data end was found, up to `kMaxStripCalls`.
        // A size other than `images_` means that records are missing, and a merge of the rest
        // would be a picture with gaps.
        if (calls_.size() != static_cast<size_t>(images_) || !mergeStrips(calls_, merged).empty())
            return "it draws " + std::to_string(images_) + " images";
        // The tests below still apply to the merged call, so strips with text beside them are
        // refused as well.
        call_ = std::move(merged);
    }
    // Without an image, a possible one is the more useful thing to report, so the undecided case
    // comes before the two plain refusals.
    if (images_ == 0) {
        if (undecidedImage_)
            return "its image is drawn only under a condition the program computes";
        if (!paints_.empty()) return "it holds no raster image: it paints vector art or text";
        return "it holds no raster image";
    }
    if (!paints_.empty()) return "it paints vector art or text beside its image";
    if (undecidedImage_)
        return "it may draw a second image, under a condition the program computes";
    if (!imageProblem_.empty()) return imageProblem_;
    if (imageClipped_) return "its image is clipped to part of it";
    // The image may be fine, but the page could hold more than was seen, so the file is refused
    // and the name is given.
    if (!undefinedName_.empty())
        return "it calls " + undefinedName_ +
               ", which it does not define: an interpreter that has it may paint with it";
    call = call_;
    return std::string();
}

// Charges memory before it is taken. `allocated_` does not exceed the budget, so the subtraction
// cannot wrap, and a huge request fails the comparison, where adding it first might overflow.
bool Evaluator::allocate(uint64_t units) {
    if (units > allocationBudget_ - allocated_) {
        abort("its program asks for more memory than the reader allows");
        return false;
    }
    allocated_ += units;
    // Filling memory takes time too: 64 units cost one step, so a string of 6400 bytes costs about
    // 100.
    return step(units / 64);
}

// Takes the top value, or gives an unknown one when nothing known is left. Operators therefore
// need no test for an empty stack; they check the type of what they get.
Value Evaluator::pop() {
    if (stack_.empty()) {
        // Below what the reader knows lies what unknown operators may have left: unknown.
        return Value();
    }
    Value value = stack_.back();
    stack_.pop_back();
    // The stack has just become shorter, and the mark has to stay within it.
    if (unknownBelow_ > stack_.size()) unknownBelow_ = stack_.size();
    return value;
}

// Looks at a value without taking it. Past the bottom, and for positions below `unknownBelow_`, it
// gives an unknown value.
Value Evaluator::peek(size_t depth) const {
    if (depth >= stack_.size() || stack_.size() - 1 - depth < unknownBelow_) return Value();
    return stack_[stack_.size() - 1 - depth];
}

// Takes one value even if it is no number, so the stack stays in step. On false the three outputs
// are left as they were. `integer` counts only when `isInteger` is true.
bool Evaluator::popNumber(double& number, bool& isInteger, int64_t& integer) {
    Value value = pop();
    if (!isNumber(value)) return false;
    isInteger = value.type == Type::Integer;
    integer = value.integer;
    number = numberOf(value);
    return true;
}

// Accepts integers alone: a real such as 3.0 is taken from the stack and refused, as PostScript
// does for counts and indexes.
bool Evaluator::popInteger(int64_t& integer) {
    Value value = pop();
    if (value.type != Type::Integer) return false;
    integer = value.integer;
    return true;
}

// `known` has to be tested before `boolean` is used, since for a value of another type `boolean`
// is merely whatever its integer member happens to hold.
bool Evaluator::popBoolean(bool& boolean, bool& known) {
    Value value = pop();
    known = value.type == Type::Boolean;
    boolean = value.integer != 0;
    return known;
}

// An operator the reader does not know ran: what it took from the stack and left there is
// unknown, so every value on the stack is.
void Evaluator::unknownEffect() {
    // Each value is made unknown at most once after it was pushed, so this is linear overall.
    for (size_t i = unknownBelow_; i < stack_.size(); i++) stack_[i] = Value();
    // Everything now on the stack lies below this index. Values pushed later are known again and
    // sit above it.
    unknownBelow_ = stack_.size();
    // The operator may also have taken or left operands, so the size of the stack no longer tells
    // their number.
    stackUncertain_ = true;
}

void Evaluator::pushInteger(int64_t value) {
    Value v;
    v.type = Type::Integer;
    v.integer = value;
    push(v);
}

void Evaluator::pushReal(double value) {
    Value v;
    // An infinity or a NaN, such as `10 400 exp` gives in doubles, is pushed as unknown, so that
    // no later result is built on it.
    if (isfinite(value)) {
        v.type = Type::Real;
        v.real = value;
    }
    push(v);
}

// PostScript's integers are 32 bits; a result beyond them is a real.
void Evaluator::pushNumber(double value, bool integer) {
    // `integer` says whether the operands were integers. `2147483647 1 add` gives 2147483648,
    // which does not fit, and goes on as a real; 7.5 from whatever source is pushed as a real too,
    // since it is not whole.
    if (integer && value >= INT32_MIN && value <= INT32_MAX && value == floor(value))
        pushInteger(static_cast<int64_t>(value));
    else
        pushReal(value);
}

void Evaluator::pushBoolean(bool value) {
    Value v;
    v.type = Type::Boolean;
    v.integer = value ? 1 : 0;
    push(v);
}

Value Evaluator::makeName(const std::string& name, bool executable) {
    Value v;
    v.type = Type::Name;
    v.executable = executable;
    v.name = intern(name);
    return v;
}

// Gives an unknown value when the budget is spent, with the reason recorded. The other `make`
// functions do the same, so a caller that goes on to use the object has to test the type first.
Value Evaluator::makeString(std::string bytes) {
    Value v;
    if (!allocate(bytes.size() + sizeof(StringObject) + 32)) return v;
    // Each object is held by a pointer that owns it before the list grows, so that a list
    // whose growth fails frees it.
    strings_.push_back(std::unique_ptr<StringObject>(new StringObject()));
    v.type = Type::String;
    v.string = strings_.back().get();
    // Read before the bytes are moved away below; after the move the size would be lost.
    v.length = bytes.size();
    v.string->bytes = std::move(bytes);
    return v;
}

// `length` items, charged at their real size and not as one unit each.
Value Evaluator::makeArray(size_t length, bool executable) {
    Value v;
    if (!allocate(uint64_t{length} * sizeof(Value) + sizeof(ArrayObject) + 32)) return v;
    arrays_.push_back(std::unique_ptr<ArrayObject>(new ArrayObject()));
    v.type = Type::Array;
    v.executable = executable;
    v.array = arrays_.back().get();
    v.array->items.resize(length);
    // PostScript fills a new array with nulls. A default value would be `Unknown`, and the program
    // could not compare the items or tell their type.
    for (Value& item : v.array->items) item.type = Type::Null;
    v.length = length;
    return v;
}

// The fixed charge covers the object. Operators that add entries charge for those themselves.
Value Evaluator::makeDictionary() {
    Value v;
    if (!allocate(sizeof(DictionaryObject) + 64)) return v;
    dictionaryObjects_.push_back(std::unique_ptr<DictionaryObject>(new DictionaryObject()));
    v.type = Type::Dictionary;
    v.dictionary = dictionaryObjects_.back().get();
    return v;
}

// A file that is not yet tied to anything: the caller sets `current` and the filters.
Value Evaluator::makeFile() {
    Value v;
    if (!allocate(sizeof(FileObject) + 64)) return v;
    files_.push_back(std::unique_ptr<FileObject>(new FileObject()));
    v.type = Type::File;
    v.file = files_.back().get();
    return v;
}

// Dictionary keys: names, and strings as the names they spell. Other keys are not followed.
bool Evaluator::keyOf(const Value& key, const std::string*& name) {
    // On false `name` is untouched. Callers then either mark the dictionary uncertain, when
    // something was to be stored, or push an unknown result, when something was to be read.
    if (key.type == Type::Name) {
        name = key.name;
        return true;
    }
    // `(Foo)` and `/Foo` become the same key, as `intern` gives both one pointer. Integers and
    // other types are valid keys in PostScript but end as "not followed" here.
    if (key.type == Type::String && key.length <= 256) {
        name = intern(stringBytes(key));
        return true;
    }
    return false;
}

// -1 stands for a name that is no operator here; it is looked up in `kOperators` names only, so
// the CMap names give -1 as well.
int32_t Evaluator::operatorIndex(const std::string* name) const {
    auto found = operators_.find(name);
    return found == operators_.end() ? -1 : found->second;
}

// Answers `where` and `known` as an interpreter would, which is a wider question than whether an
// operator can be followed.
bool Evaluator::systemKnows(const std::string* name) const {
    return operatorIndex(name) >= 0 || systemNames_.count(name) > 0;
}

// Searches from the top of the dictionary stack down. An entry is `Yes` when no uncertain
// dictionary lies above it, and `Uncertain` when one does, since that one may shadow it; `value`
// and `where` are filled in both cases. Without an entry the answer is `No` or, past an uncertain
// dictionary, `Uncertain`.
Evaluator::Found Evaluator::lookup(const std::string* name, Value& value,
                                   DictionaryObject** where) {
    bool uncertain = false;
    for (size_t i = dictionaries_.size(); i-- > 0;) {
        DictionaryObject* dictionary = dictionaries_[i];
        // Operators are not entries. A caller that gets `No` asks `operatorIndex` next.
        if (dictionary->system) continue;
        auto found = dictionary->entries.find(name);
        if (found != dictionary->entries.end()) {
            value = found->second;
            if (where) *where = dictionary;
            return uncertain ? Found::Uncertain : Found::Yes;
        }
        // Tested after the search of the same dictionary, so an entry that is visibly there does
        // not become uncertain through its own dictionary.
        if (dictionary->uncertain) uncertain = true;
    }
    return uncertain ? Found::Uncertain : Found::No;
}

// Has to run before the change it records. Without an open `save` nothing can be restored, and
// nothing is kept.
void Evaluator::journal(DictionaryObject* dictionary, const std::string* key) {
    if (saves_.empty()) return;
    JournalEntry entry{dictionary, key, false, Value()};
    auto found = dictionary->entries.find(key);
    if (found != dictionary->entries.end()) {
        entry.existed = true;
        entry.old = found->second;
    }
    journal_.push_back(entry);
}

// A write straight into `entries` would survive a later `restore`; this is the way that records
// it.
void Evaluator::setEntry(DictionaryObject* dictionary, const std::string* key, const Value& value) {
    journal(dictionary, key);
    dictionary->entries[key] = value;
}

void Evaluator::eraseEntry(DictionaryObject* dictionary, const std::string* key) {
    journal(dictionary, key);
    dictionary->entries.erase(key);
}

// Resolves a name and runs what it stands for: first the dictionaries, then the operators, and
// failing both the unknown. Only the last two of the many outcomes here leave the rest of the
// stack usable: a definition that was found and an operator that was called.
Flow Evaluator::executeName(const std::string* name) {
    Value value;
    DictionaryObject* where = nullptr;
    Found found = lookup(name, value, &where);
    int32_t index = operatorIndex(name);
    if (found == Found::Uncertain) {
        // A dictionary on the stack may hold names the reader could not tell. The name is
        // taken for what the reader can see it is, which a program defining names it computes
        // from what only an interpreter knows would have to shadow on purpose; a name the
        // reader sees nowhere may be one of those, and may paint.
        counts_.uncertainLookups++;
        found = where != nullptr ? Found::Yes : Found::No;
        // With an operator of this name the lookup ends as usual below. Without one, the name may
        // be defined in the uncertain dictionary as anything, including a procedure that paints.
        if (found == Found::No && index < 0) {
            counts_.unknownNames++;
            if (probing_) {
                probeFailed_ = true;
                return Flow::Fail;
            }
            if (undefinedName_.empty()) undefinedName_ = *name;
            unknownEffect();
            return Flow::Normal;
        }
    }
    // A lookup walks the dictionary stack, so deep stacks are charged: with 1024 dictionaries a
    // name costs 128 extra steps.
    if (dictionaries_.size() > 8 && !step(dictionaries_.size() / 8)) return Flow::End;
    if (found == Found::Yes && value.type == Type::Unknown) {
        // A definition the reader lost: it may have been a procedure, so it is unknown.
        counts_.unknownNames++;
        if (probing_) {
            probeFailed_ = true;
            return Flow::Fail;
        }
        // If the lost definition was a procedure, it could have done anything to the stack; if it
        // was a plain value, it would have been pushed. Both are covered by making the stack
        // unknown and leaving one unknown value on top.
        unknownEffect();
        push(Value());
        return Flow::Normal;
    }
    // A definition goes before an operator of the same name, so a program that redefines `image`
    // or `showpage` gets its own version.
    if (found == Found::Yes) return execute(value);
    if (index >= 0) return callOperator(index);
    counts_.unknownNames++;
    if (probing_) {
        probeFailed_ = true;
        return Flow::Fail;
    }
    // A system name that is not followed here, such as `search`, skips this block: it exists in an
    // interpreter, so it is no error and no missing name.
    if (!systemNames_.count(name)) {
        // Defined nowhere: an interpreter raises an error, which stopped catches; outside it
        // the job ends, unless the interpreter has the name from elsewhere and runs it.
        if (stopped_ > 0) return Flow::Stop;
        if (undefinedName_.empty()) undefinedName_ = *name;
    }
    unknownEffect();
    return Flow::Normal;
}

// Executes a value found by name or given to exec: procedures run, operators are called,
// executable names are looked up, anything else is pushed.
Flow Evaluator::execute(const Value& value) {
    // Literal values are pushed, which makes a name defined as a number or a string work like a
    // constant.
    if (!value.executable) {
        push(value);
        return Flow::Normal;
    }
    switch (value.type) {
        case Type::Array: return runProcedure(value);
        case Type::Operator:
        case Type::Name: {
            // An operator given to exec or if (which may run another, taken from the stack) and
            // a name defined as another name: followed like procedures, to the same depth.
            if (depth_ >= kMaxProcedureDepth) {
                abort("its procedures call one another deeper than the reader follows");
                return Flow::End;
            }
            depth_++;
            Flow flow = value.type == Type::Name
                            ? executeName(value.name)
                            : callOperator(static_cast<int32_t>(value.integer));
            depth_--;
            return flow;
        }
        // An executable null does nothing in PostScript.
        case Type::Null: return Flow::Normal;
        case Type::String: {
            // A string run as a program: its tokens, as a procedure of the same depth.
            Value procedure;
            // During a trial a string is not run, and a string that cannot be read has already
            // aborted. Both leave the switch and are sorted out below it.
            if (probing_ || !procedureOfString(value, procedure)) break;
            return runProcedure(procedure);
        }
        case Type::File:
            // The program's own file runs on from where it is, as it does anyway; a filter
            // over it runs a program held in encoded data.
            if (probing_) break;
            // For `currentfile cvx exec` nothing needs to be done: the loop in `run` goes on
            // reading the same text at the same position.
            if (value.file->current && value.file->filters.empty() &&
                value.file->unsupported.empty())
                return Flow::Normal;
            abort("it runs a program held in encoded data, which the reader does not follow");
            return Flow::End;
        default: break;
    }
    // Reached after a failed `procedureOfString`, whose reason must not be covered up by an
    // unknown effect.
    if (!abortReason_.empty()) return Flow::End;
    counts_.unknownNames++;
    if (probing_) {
        probeFailed_ = true;
        return Flow::Fail;
    }
    unknownEffect();
    return Flow::Normal;
}

// Runs the items of a procedure in order. Anything but `Normal` stops it and is handed up, so an
// `exit` deep in nested procedures reaches the loop around them.
Flow Evaluator::runProcedure(const Value& procedure) {
    if (depth_ >= kMaxProcedureDepth) {
        abort("its procedures call one another deeper than the reader follows");
        return Flow::End;
    }
    depth_++;
    Flow flow = Flow::Normal;
    for (size_t i = 0; i < procedure.length && abortReason_.empty(); i++) {
        if (!step()) break;
        // Stays valid while the item runs: the program may overwrite items of this array, but the
        // array does not change size.
        const Value& item = procedure.array->items[procedure.offset + i];
        // Names and operators are called here directly instead of through `execute`, so that a
        // level of `depth_` stands for a procedure and not for each name in it.
        if (item.executable && item.type == Type::Name)
            flow = executeName(item.name);
        else if (item.executable && item.type == Type::Operator)
            flow = callOperator(static_cast<int32_t>(item.integer));
        else
            push(item);  // literals, and procedures inside procedures
        if (flow != Flow::Normal) break;
    }
    depth_--;
    // An abort outranks the flow of the last item, which may still be `Normal`.
    if (!abortReason_.empty()) return Flow::End;
    return flow;
}

// The one place where operators are started, so the notes about painting and the limits of a trial
// are applied here.
Flow Evaluator::callOperator(int32_t index) {
    const OperatorEntry& entry = operatorEntry(index);
    // The first name is enough, since `run` asks only whether anything painted. `erasepage` and
    // `shfill` count as paint by standing in the table with `opPaint`.
    if (entry.run == &Evaluator::opPaint && paints_.empty()) paints_ = entry.name;
    if (probing_) {
        // A data procedure is run once to stand for all its calls. These operators move operands,
        // read, or make a filter, so each call does the same. With `def` or arithmetic a later
        // call could depend on an earlier one, and one trial would prove nothing.
        static const char* const allowed[] = {"pop",        "exch",  "dup",         "copy",
                                              "index",      "roll",  "currentfile", "readhexstring",
                                              "readstring", "exec",  "getinterval", "bind",
                                              "true",       "false", "filter"};
        bool ok = false;
        for (const char* name : allowed) ok = ok || strcmp(entry.name, name) == 0;
        if (!ok) {
            probeFailed_ = true;
            return Flow::Fail;
        }
    }
    // The parameter tells the members of a family apart: `mul` calls `opArithmetic(2)`.
    return (this->*entry.run)(entry.parameter);
}

// The tokens of a string as a procedure, for a string run as a program. False, with the
// evaluation ended, for text PostScript cannot read.
bool Evaluator::procedureOfString(const Value& string, Value& procedure) {
    // Scans the interval alone, so text of the same string outside it is not run.
    Scanner scanner(reinterpret_cast<const uint8_t*>(string.string->bytes.data()) + string.offset,
                    string.length);
    std::vector<Value> items;
    Token token;
    while (abortReason_.empty()) {
        scanner.next(token);
        if (token.kind == Token::Kind::End) break;
        if (!step()) return false;
        Value value;
        Flow flow = Flow::Normal;
        if (token.kind == Token::Kind::ProcedureBegin) {
            // The scanner has passed the opening brace; the body up to its match becomes one item.
            if (scanProcedure(scanner, value) != Flow::Normal) return false;
        } else if (token.kind == Token::Kind::ProcedureEnd) {
            abort("a string it runs closes a procedure it did not open");
            return false;
        } else if (!valueOfToken(scanner, token, value, flow)) {
            return false;
        }
        // `valueOfToken` leaves names and brackets as unknown values, and they are given their
        // executable form here. The brackets become names like `[`, so that they are looked up
        // when the procedure runs and not now.
        if (token.kind == Token::Kind::Name) value = makeName(token.text, true);
        if (token.kind == Token::Kind::ArrayBegin || token.kind == Token::Kind::ArrayEnd ||
            token.kind == Token::Kind::DictionaryBegin || token.kind == Token::Kind::DictionaryEnd)
            value = makeName(token.kind == Token::Kind::ArrayBegin        ? "["
                             : token.kind == Token::Kind::ArrayEnd        ? "]"
                             : token.kind == Token::Kind::DictionaryBegin ? "<<"
                                                                          : ">>",
                             true);
        // Pays for the temporary list. `makeArray` charges again for the final one, so a long
        // string costs both.
        if (!allocate(sizeof(Value))) return false;
        items.push_back(value);
    }
    if (!abortReason_.empty()) return false;
    // Made after the items, because an array cannot grow once it exists.
    procedure = makeArray(items.size(), true);
    if (procedure.type != Type::Array) return false;
    for (size_t i = 0; i < items.size(); i++) procedure.array->items[i] = items[i];
    return true;
}

// --- The text -------------------------------------------------------------------------------

// A procedure's body, read to its closing brace, nested procedures as values within it.
Flow Evaluator::scanProcedure(Scanner& scanner, Value& procedure) {
    // One list for each brace that is open, the innermost last. It begins with one list because
    // the caller has already taken the first `{`. For `a { b } c }` the inner list holds b, is
    // turned into an array at its brace and joins the outer list between a and c.
    std::vector<std::vector<Value>> open(1);
    Token token;
    while (abortReason_.empty()) {
        scanner.next(token);
        if (!step()) break;
        if (token.kind == Token::Kind::End) {
            abort("a procedure of its program is not closed");
            break;
        }
        if (token.kind == Token::Kind::ProcedureBegin) {
            // The bodies are arrays within arrays, so this also limits how deep later walks over
            // them have to go.
            if (open.size() >= static_cast<size_t>(kMaxNesting)) {
                abort("its procedures nest deeper than the reader follows");
                break;
            }
            open.emplace_back();
            continue;
        }
        if (token.kind == Token::Kind::ProcedureEnd) {
            // The closed list becomes an executable array. If it was the outermost one, the
            // procedure is complete; otherwise it is an item of the list around it.
            Value body = makeArray(open.back().size(), true);
            if (body.type != Type::Array) break;
            for (size_t i = 0; i < open.back().size(); i++) body.array->items[i] = open.back()[i];
            open.pop_back();
            if (open.empty()) {
                procedure = body;
                return Flow::Normal;
            }
            open.back().push_back(body);
            continue;
        }
        Value value;
        Flow flow = Flow::Normal;
        // An immediate name such as `//foo` is replaced by its value here, while the procedure is
        // read, and keeps that value if `foo` is redefined later.
        if (!valueOfToken(scanner, token, value, flow)) break;
        if (token.kind == Token::Kind::Name) value = makeName(token.text, true);
        if (token.kind == Token::Kind::ArrayBegin || token.kind == Token::Kind::ArrayEnd ||
            token.kind == Token::Kind::DictionaryBegin || token.kind == Token::Kind::DictionaryEnd)
            value = makeName(token.kind == Token::Kind::ArrayBegin        ? "["
                             : token.kind == Token::Kind::ArrayEnd        ? "]"
                             : token.kind == Token::Kind::DictionaryBegin ? "<<"
                                                                          : ">>",
                             true);
        if (!allocate(sizeof(Value))) break;
        open.back().push_back(value);
    }
    // Reached after an abort or unreadable text; a complete procedure has returned inside the
    // loop.
    return Flow::End;
}

// The value a literal token stands for. False, with the evaluation ended, for a token that
// PostScript cannot read.
bool Evaluator::valueOfToken(Scanner& scanner, const Token& token, Value& value, Flow& flow) {
    // Token kinds without a literal value, such as plain names and brackets, fall to the default
    // and leave `value` unknown with a result of true. Callers are expected to handle those
    // themselves.
    switch (token.kind) {
        case Token::Kind::Integer:
            value.type = Type::Integer;
            value.integer = token.integer;
            return true;
        case Token::Kind::Real:
            value.type = Type::Real;
            value.real = token.real;
            return true;
        case Token::Kind::LiteralName: value = makeName(token.text, false); return true;
        case Token::Kind::ImmediateName: {
            // Replaced by its value when read, as PostScript does.
            const std::string* name = intern(token.text);
            // For `Yes` the lookup has already filled `value`. A result of `Uncertain` may have
            // filled it too, and it is then reset below, as the true value may differ.
            Found found = lookup(name, value);
            if (found == Found::No && operatorIndex(name) >= 0) {
                value = Value();
                value.type = Type::Operator;
                value.executable = true;
                value.integer = operatorIndex(name);
            } else if (found != Found::Yes) {
                counts_.unknownNames++;
                value = Value();
            }
            return true;
        }
        case Token::Kind::String: value = makeString(token.text); return true;
        case Token::Kind::Error:
            // After the end-of-file comment, unreadable text is what follows the program.
            if (!scanner.pastEnd())
                abort("its program text cannot be read at byte " + std::to_string(token.start) +
                      ": " + token.text);
            // Ends the evaluation without a reason when the text lies past the end comment, so
            // what was found up to there still counts.
            flow = Flow::End;
            return false;
        default: return true;
    }
}

// Runs one token of the program's own text. Brackets go straight to their operators here, whereas
// within a procedure they are names that are looked up at run time.
Flow Evaluator::executeToken(const Token& token) {
    switch (token.kind) {
        case Token::Kind::Name: return executeName(intern(token.text));
        case Token::Kind::ProcedureBegin: {
            Value procedure;
            // A procedure met in the text is pushed and not run; it runs when an operator or a
            // name calls for it.
            Flow flow = scanProcedure(scanner_, procedure);
            if (flow == Flow::Normal) push(procedure);
            return flow;
        }
        case Token::Kind::ProcedureEnd:
            // After the end comment a stray brace belongs to whatever trails the program and is no
            // error.
            if (scanner_.pastEnd()) return Flow::End;
            abort("its program closes a procedure it did not open, at byte " +
                  std::to_string(token.start));
            return Flow::End;
        case Token::Kind::ArrayBegin: return opMark(0);
        case Token::Kind::ArrayEnd: return opArrayEnd(0);
        case Token::Kind::DictionaryBegin: return opMark(0);
        case Token::Kind::DictionaryEnd: return opDictionaryEnd(0);
        // Numbers, strings, literal names and immediate names are pushed as they are, even when an
        // immediate name stands for a procedure.
        default: {
            Value value;
            Flow flow = Flow::Normal;
            if (!valueOfToken(scanner_, token, value, flow)) return Flow::End;
            push(value);
            return Flow::Normal;
        }
    }
}

// --- Stack ----------------------------------------------------------------------------------

Flow Evaluator::opPop(int32_t) {
    pop();
    return Flow::Normal;
}

// With a single known value x on the stack, the value below it is taken as unknown and the result
// is x, then unknown. The hidden operand thus gets a place of its own and later operators stay
// aligned.
Flow Evaluator::opExch(int32_t) {
    Value top = pop();
    Value below = pop();
    push(top);
    push(below);
    return Flow::Normal;
}

Flow Evaluator::opDup(int32_t) {
    Value top = pop();
    push(top);
    push(top);
    return Flow::Normal;
}

// Two operators in one, told apart by the top operand: an integer copies that many stack values,
// and anything else copies one composite object into another.
Flow Evaluator::opCopy(int32_t) {
    Value top = pop();
    if (top.type == Type::Integer) {
        // More values than are known would reach into what unknown operators left, so nothing
        // about the stack can be said any more.
        if (top.integer < 0 || static_cast<uint64_t>(top.integer) > stack_.size()) {
            unknownEffect();
            return Flow::Normal;
        }
        size_t n = static_cast<size_t>(top.integer);
        if (!step(n)) return Flow::End;
        // Fixed before the loop, in which the stack grows.
        size_t from = stack_.size() - n;
        for (size_t i = 0; i < n; i++) push(stack_[from + i]);
        return Flow::Normal;
    }
    Value source = pop();
    if (top.type == Type::Array && source.type == Type::Array && source.length <= top.length) {
        if (!step(source.length)) return Flow::End;
        for (size_t i = 0; i < source.length; i++)
            top.array->items[top.offset + i] = source.array->items[source.offset + i];
        // The result is the part of the destination that was filled: copying 3 items into an array
        // of 10 gives an interval of length 3 over the same array.
        top.length = source.length;
        push(top);
    } else if (top.type == Type::String && source.type == Type::String &&
               source.length <= top.length) {
        if (!step(source.length / 16)) return Flow::End;
        // A copy, since both strings may be intervals of one object and the ranges may overlap.
        std::string bytes = stringBytes(source);
        top.string->bytes.replace(top.offset, bytes.size(), bytes);
        top.length = source.length;
        push(top);
    } else if (top.type == Type::Dictionary && source.type == Type::Dictionary) {
        if (!step(source.dictionary->entries.size())) return Flow::End;
        // Goes through `setEntry`, so that a `restore` takes the copied definitions back.
        for (const auto& entry : source.dictionary->entries)
            setEntry(top.dictionary, entry.first, entry.second);
        push(top);
    } else {
        unknownEffect();
        push(Value());
    }
    return Flow::Normal;
}

// `0 index` repeats the top value. The index has been popped before `peek` counts, so for `a b c 2
// index` depth 2 is a.
Flow Evaluator::opIndex(int32_t) {
    int64_t n = 0;
    if (!popInteger(n) || n < 0) {
        push(Value());
        return Flow::Normal;
    }
    push(static_cast<uint64_t>(n) < stack_.size() ? peek(static_cast<size_t>(n)) : Value());
    return Flow::Normal;
}

// Rotates the top n values by j places upward. For `a b c 3 1 roll` the shift is 1: a goes to
// place 1, b to 2 and c to 0, which gives c a b. A j of -1 becomes a shift of 2 and gives b c a.
Flow Evaluator::opRoll(int32_t) {
    int64_t j = 0, n = 0;
    bool knownJ = popInteger(j);
    bool knownN = popInteger(n);
    if (!knownJ || !knownN || n < 0 || static_cast<uint64_t>(n) > stack_.size()) {
        unknownEffect();
        return Flow::Normal;
    }
    if (n == 0) return Flow::Normal;
    if (!step(static_cast<uint64_t>(n))) return Flow::End;
    size_t count = static_cast<size_t>(n);
    // The remainder keeps the sign of j, so a negative one is brought into the range 0 to n - 1 by
    // the next line.
    int64_t shift = j % n;
    if (shift < 0) shift += n;
    // The values are written back over their own places, so they are copied first.
    std::vector<Value> part(stack_.end() - static_cast<ptrdiff_t>(count), stack_.end());
    // Known values may move under unknown ones, so the whole rolled part leaves the region that is
    // counted as unknown.
    if (unknownBelow_ > stack_.size() - count) unknownBelow_ = stack_.size() - count;
    for (size_t i = 0; i < count; i++)
        stack_[stack_.size() - count + (i + static_cast<size_t>(shift)) % count] = part[i];
    return Flow::Normal;
}

// Removes whatever unknown operators left as well, which makes the stack certain again.
Flow Evaluator::opClear(int32_t) {
    stack_.clear();
    stackUncertain_ = false;
    unknownBelow_ = 0;
    return Flow::Normal;
}

// With operands of unknown number below the known ones, the size would be too small or too large.
Flow Evaluator::opCount(int32_t) {
    if (stackUncertain_)
        push(Value());
    else
        pushInteger(static_cast<int64_t>(stack_.size()));
    return Flow::Normal;
}

Flow Evaluator::opMark(int32_t) {
    Value mark;
    mark.type = Type::Mark;
    push(mark);
    return Flow::Normal;
}

// Passes over unknown values on its way and, if no mark turns up, empties the known stack.
Flow Evaluator::opClearToMark(int32_t) {
    while (!stack_.empty()) {
        if (!step()) return Flow::End;
        Value value = pop();
        if (value.type == Type::Mark) return Flow::Normal;
    }
    return Flow::Normal;
}

// The values above the topmost mark; false when an unknown value stands between, which may
// have been the mark.
static bool valuesToMark(const std::vector<Value>& stack, size_t& count, size_t& scanned) {
    // `scanned` is set on failure too, so that callers can charge for the search; `count` is set
    // on success alone. Finding no mark at all is also a failure, since it may lie below the
    // values that are known.
    scanned = 0;
    for (size_t i = stack.size(); i-- > 0;) {
        scanned++;
        if (stack[i].type == Type::Mark) {
            count = stack.size() - 1 - i;
            return true;
        }
        if (stack[i].type == Type::Unknown) return false;
    }
    return false;
}

// Leaves the stack as it was and adds one value, known or not.
Flow Evaluator::opCountToMark(int32_t) {
    size_t count = 0, scanned = 0;
    bool found = valuesToMark(stack_, count, scanned);
    if (!step(scanned)) return Flow::End;
    if (found)
        pushInteger(static_cast<int64_t>(count));
    else
        push(Value());
    return Flow::Normal;
}

// Ends `[ ... ]`. The items are what lies above the mark, in the order in which they were pushed.
Flow Evaluator::opArrayEnd(int32_t) {
    size_t count = 0, scanned = 0;
    bool found = valuesToMark(stack_, count, scanned);
    if (!step(scanned)) return Flow::End;
    if (!found) {
        // Without a sure mark, the number of values that the array takes is unknown, so the rest
        // of the stack is as well.
        unknownEffect();
        push(Value());
        return Flow::Normal;
    }
    Value array = makeArray(count, false);
    // The stack is changed after both charges have succeeded.
    if (array.type != Type::Array || !step(count)) return Flow::End;
    for (size_t i = 0; i < count; i++) array.array->items[i] = stack_[stack_.size() - count + i];
    // One more than the items, for the mark.
    stack_.resize(stack_.size() - count - 1);
    push(array);
    return Flow::Normal;
}

// Ends `<< ... >>`. The values above the mark are keys and values in turn: `<< /A 1 /B 2 >>` has a
// count of 4, with keys at `base` and `base + 2`. A key given twice keeps its last value.
Flow Evaluator::opDictionaryEnd(int32_t) {
    size_t count = 0, scanned = 0;
    bool found = valuesToMark(stack_, count, scanned);
    if (!step(scanned)) return Flow::End;
    // An odd count cannot be pairs, and an interpreter would stop with an error on it.
    if (!found || count % 2 != 0) {
        unknownEffect();
        push(Value());
        return Flow::Normal;
    }
    Value dictionary = makeDictionary();
    if (dictionary.type != Type::Dictionary || !step(count) || !allocate(count * 64))
        return Flow::End;
    size_t base = stack_.size() - count;
    for (size_t i = 0; i < count; i += 2) {
        const std::string* key = nullptr;
        // A key that cannot be followed is not stored, and the flag makes later lookups in this
        // dictionary doubtful instead of wrong.
        if (keyOf(stack_[base + i], key))
            dictionary.dictionary->entries[key] = stack_[base + i + 1];
        else
            dictionary.dictionary->uncertain = true;
    }
    stack_.resize(base - 1);
    push(dictionary);
    return Flow::Normal;
}

// --- Arithmetic -----------------------------------------------------------------------------

Flow Evaluator::opArithmetic(int32_t which) {
    // `b` is the top of the stack and so the second operand: `7 2 sub` has a = 7 and b = 2. The
    // digit in `which` follows the table rows from `add` to `bitshift`.
    double b = 0, a = 0;
    bool bInteger = false, aInteger = false;
    int64_t bi = 0, ai = 0;
    bool bKnown = popNumber(b, bInteger, bi);
    bool aKnown = popNumber(a, aInteger, ai);
    if (!aKnown || !bKnown) {
        push(Value());
        return Flow::Normal;
    }
    bool integers = aInteger && bInteger;
    switch (which) {
        case 0: pushNumber(a + b, integers); break;
        case 1: pushNumber(a - b, integers); break;
        // Doubles hold each whole number up to 2^53, so a product that fits 32 bits is exact;
        // larger ones become reals anyway.
        case 2: pushNumber(a * b, integers); break;
        case 3:
            // PostScript raises an error for a zero divisor; here the result is unknown and the
            // evaluation goes on.
            if (b == 0)
                push(Value());
            else
                pushReal(a / b);
            break;
        case 4:
        case 5:
            // Both operators need integers. C++ cuts toward zero as PostScript does: `-7 2 idiv`
            // is -3 and `-7 2 mod` is -1. The quotient goes through `pushNumber` because
            // -2147483648 divided by -1 does not fit 32 bits.
            if (!integers || bi == 0) {
                push(Value());
            } else if (which == 4) {
                pushNumber(static_cast<double>(ai / bi), true);
            } else {
                pushInteger(ai % bi);
            }
            break;
        case 6: {
            if (a == 0 && b == 0) {
                push(Value());
                break;
            }
            // Degrees between 0 and 360, where `atan2` gives -180 to 180. `-1 0 atan` comes out as
            // -90 and is pushed as 270.
            double degrees = atan2(a, b) * 180.0 / 3.14159265358979323846;
            if (degrees < 0) degrees += 360;
            pushReal(degrees);
            break;
        }
        // A negative base with a fractional exponent gives NaN, which `pushReal` turns into an
        // unknown value.
        case 7: pushReal(pow(a, b)); break;
        case 8:
            if (!integers) {
                push(Value());
            } else {
                // Shifts the 32-bit pattern; a negative count shifts right, with zeros coming in.
                // `7 3 bitshift` is 56 and `142 -3 bitshift` is 17. Counts of 32 and more give 0
                // and are caught first, because C++ leaves such shifts undefined.
                uint32_t bits = static_cast<uint32_t>(ai);
                int64_t shift = bi;
                uint32_t result = shift >= 32 || shift <= -32 ? 0
                                  : shift >= 0                ? bits << shift
                                                              : bits >> -shift;
                // The pattern is read as a signed number again, so `1 31 bitshift` is -2147483648.
                pushInteger(static_cast<int32_t>(result));
            }
            break;
    }
    return Flow::Normal;
}

// `integer` is handed on, so `ceiling` of an integer stays an integer and of a real stays a real.
Flow Evaluator::opUnary(int32_t which) {
    double a = 0;
    bool integer = false;
    int64_t ai = 0;
    if (!popNumber(a, integer, ai)) {
        push(Value());
        return Flow::Normal;
    }
    switch (which) {
        case 0: pushNumber(-a, integer); break;
        case 1: pushNumber(fabs(a), integer); break;
        case 2: pushNumber(ceil(a), integer); break;
        case 3: pushNumber(floor(a), integer); break;
        // Halves go up, toward the greater number: 6.5 gives 7 and -6.5 gives -6. The C function
        // `round` would give -7 for the second.
        case 4: pushNumber(floor(a + 0.5), integer); break;
        case 5: pushNumber(trunc(a), integer); break;
        // Roots of negative numbers, and below them logarithms of zero and less, are errors in
        // PostScript and unknown here.
        case 6: a < 0 ? push(Value()) : pushReal(sqrt(a)); break;
        case 7: pushReal(sin(a * 3.14159265358979323846 / 180.0)); break;
        case 8: pushReal(cos(a * 3.14159265358979323846 / 180.0)); break;
        case 9: a <= 0 ? push(Value()) : pushReal(log(a)); break;
        case 10: a <= 0 ? push(Value()) : pushReal(log10(a)); break;
    }
    return Flow::Normal;
}

// Cuts toward zero, so -47.8 becomes -47. A string operand, which PostScript would parse, gives an
// unknown value.
Flow Evaluator::opCvi(int32_t) {
    Value value = pop();
    if (isNumber(value) && fabs(numberOf(value)) < 2147483648.0)
        pushInteger(static_cast<int64_t>(trunc(numberOf(value))));
    else
        push(Value());
    return Flow::Normal;
}

Flow Evaluator::opCvr(int32_t) {
    Value value = pop();
    if (isNumber(value))
        pushReal(numberOf(value));
    else
        push(Value());
    return Flow::Normal;
}

static bool sameValue(const Value& a, const Value& b, bool& known) {
    // Assumed until a case below finds that it cannot tell. When it ends false, the returned value
    // means nothing.
    known = true;
    // Numbers compare by value across types, so `4 4.0 eq` is true.
    if (isNumber(a) && isNumber(b)) return numberOf(a) == numberOf(b);
    if (a.type == Type::Unknown || b.type == Type::Unknown) {
        known = false;
        return false;
    }
    // A name and a string with the same characters are equal in PostScript, and `type` and `eq`
    // tests rely on names comparing by their text.
    if ((a.type == Type::Name || a.type == Type::String) &&
        (b.type == Type::Name || b.type == Type::String)) {
        std::string left = a.type == Type::Name ? *a.name : stringBytes(a);
        std::string right = b.type == Type::Name ? *b.name : stringBytes(b);
        return left == right;
    }
    if (a.type != b.type) return false;
    switch (a.type) {
        case Type::Boolean: return a.integer == b.integer;
        case Type::Null:
        case Type::Mark: return true;
        // Composite objects are equal when they are the same object and not when their contents
        // match: two arrays `[1]` made separately differ.
        case Type::Array: return a.array == b.array && a.offset == b.offset;
        case Type::Dictionary: return a.dictionary == b.dictionary;
        case Type::File: return a.file == b.file;
        case Type::Operator: return a.integer == b.integer;
        default: known = false; return false;
    }
}

// The charge covers strings, whose comparison takes time in their length.
Flow Evaluator::opCompare(int32_t which) {
    Value b = pop();
    Value a = pop();
    if (!step((a.length + b.length) / 16)) return Flow::End;
    // `eq` and `ne` accept any types; the four orderings below need two numbers or two strings.
    if (which <= 1) {
        bool known = false;
        bool same = sameValue(a, b, known);
        if (!known)
            push(Value());
        else
            pushBoolean(which == 0 ? same : !same);
        return Flow::Normal;
    }
    int order = 0;
    if (isNumber(a) && isNumber(b)) {
        order = numberOf(a) < numberOf(b) ? -1 : numberOf(a) > numberOf(b) ? 1 : 0;
    } else if (a.type == Type::String && b.type == Type::String) {
        // Bytes are compared as unsigned and a prefix comes before the longer string, so `(abc)
        // (abd) lt` is true.
        int c = stringBytes(a).compare(stringBytes(b));
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
        push(Value());
        return Flow::Normal;
    }
    bool result = which == 2   ? order > 0
                  : which == 3 ? order >= 0
                  : which == 4 ? order < 0
                               : order <= 0;
    pushBoolean(result);
    return Flow::Normal;
}

// Booleans combine logically and integers bit by bit. One known boolean can settle the result even
// if the other operand is unknown, which keeps a following `if` decidable.
Flow Evaluator::opLogic(int32_t which) {
    Value b = pop();
    Value a = pop();
    if (a.type == Type::Boolean && b.type == Type::Boolean) {
        bool x = a.integer != 0, y = b.integer != 0;
        pushBoolean(which == 0 ? (x && y) : which == 1 ? (x || y) : (x != y));
    } else if (a.type == Type::Integer && b.type == Type::Integer) {
        int64_t x = a.integer, y = b.integer;
        pushInteger(which == 0 ? (x & y) : which == 1 ? (x | y) : (x ^ y));
    } else if (which == 0 && ((a.type == Type::Boolean && a.integer == 0) ||
                              (b.type == Type::Boolean && b.integer == 0))) {
        pushBoolean(false);  // false and anything
    } else if (which == 1 && ((a.type == Type::Boolean && a.integer != 0) ||
                              (b.type == Type::Boolean && b.integer != 0))) {
        pushBoolean(true);  // true or anything
    } else {
        push(Value());
    }
    return Flow::Normal;
}

// For an integer every bit is flipped: `52 not` is -53.
Flow Evaluator::opNot(int32_t) {
    Value a = pop();
    if (a.type == Type::Boolean)
        pushBoolean(a.integer == 0);
    else if (a.type == Type::Integer)
        pushInteger(~a.integer);
    else
        push(Value());
    return Flow::Normal;
}

Flow Evaluator::opConstant(int32_t which) {
    if (which == 2) {
        Value null;
        null.type = Type::Null;
        push(null);
    } else {
        pushBoolean(which == 1);
    }
    return Flow::Normal;
}

// --- Dictionaries ---------------------------------------------------------------------------

Flow Evaluator::opDict(int32_t) {
    // The capacity is taken and ignored, since dictionaries grow as needed, like those of level 2.
    pop();
    push(makeDictionary());
    return Flow::Normal;
}

Flow Evaluator::opBegin(int32_t) {
    Value dictionary = pop();
    if (dictionaries_.size() >= kMaxDictionaryStack) {
        abort("its program fills the dictionary stack");
        return Flow::End;
    }
    if (dictionary.type != Type::Dictionary) {
        // A dictionary the reader does not know: any name may be defined in it.
        dictionary = makeDictionary();
        if (dictionary.type != Type::Dictionary) return Flow::End;
        dictionary.dictionary->uncertain = true;
    }
    dictionaries_.push_back(dictionary.dictionary);
    return Flow::Normal;
}

Flow Evaluator::opEnd(int32_t) {
    // The three permanent dictionaries stay. A surplus `end` is an error in PostScript and does
    // nothing here.
    if (dictionaries_.size() > 3) dictionaries_.pop_back();
    return Flow::Normal;
}

// Defines in the current dictionary alone, even when a dictionary further down has the name.
Flow Evaluator::opDef(int32_t) {
    Value value = pop();
    Value key = pop();
    DictionaryObject* current = dictionaries_.back();
    const std::string* name = nullptr;
    if (!keyOf(key, name)) {
        // The definition went somewhere in this dictionary, under a name that cannot be told, so
        // any name missing from it is doubtful from now on.
        current->uncertain = true;
        return Flow::Normal;
    }
    if (current->system) return Flow::Normal;  // systemdict is read-only
    // A flat charge for an entry. Redefining a name pays it again, which limits endless
    // redefinition as well.
    if (!allocate(128)) return Flow::End;
    setEntry(current, name, value);
    return Flow::Normal;
}

// Unlike `def`, writes where the name is already defined, and into the current dictionary when it
// is defined nowhere.
Flow Evaluator::opStore(int32_t) {
    Value value = pop();
    Value key = pop();
    const std::string* name = nullptr;
    if (!keyOf(key, name)) {
        // The unknown name may be defined in any dictionary of the stack, and that one would have
        // been changed.
        for (DictionaryObject* dictionary : dictionaries_) dictionary->uncertain = true;
        return Flow::Normal;
    }
    Value old;
    DictionaryObject* where = nullptr;
    // An entry that may be shadowed by an uncertain dictionary is still taken as the target, since
    // it is the one that can be seen.
    if (lookup(name, old, &where) != Found::No && where) {
        setEntry(where, name, value);
    } else {
        if (!allocate(128)) return Flow::End;
        setEntry(dictionaries_.back(), name, value);
    }
    return Flow::Normal;
}

// Gives the value without running it. `/sc /scale load def` therefore makes `sc` the operator
// itself, and a later redefinition of `scale` does not affect it.
Flow Evaluator::opLoad(int32_t) {
    Value key = pop();
    const std::string* name = nullptr;
    Value value;
    if (keyOf(key, name)) {
        Found found = lookup(name, value);
        if (found == Found::Yes) {
            push(value);
            return Flow::Normal;
        }
        // An operator is given as an executable value, which runs when a name defined as it is
        // executed.
        if (found == Found::No && operatorIndex(name) >= 0) {
            value = Value();
            value.type = Type::Operator;
            value.executable = true;
            value.integer = operatorIndex(name);
            push(value);
            return Flow::Normal;
        }
    }
    push(Value());
    return Flow::Normal;
}

// For systemdict the full list of system names answers, so a program that tests for an operator
// takes the branch a level 3 interpreter would take, even if the operator is not followed here.
Flow Evaluator::opKnown(int32_t) {
    Value key = pop();
    Value dictionary = pop();
    const std::string* name = nullptr;
    if (dictionary.type != Type::Dictionary || !keyOf(key, name)) {
        push(Value());
        return Flow::Normal;
    }
    if (dictionary.dictionary->system) {
        pushBoolean(systemKnows(name));
    } else if (dictionary.dictionary->entries.count(name)) {
        pushBoolean(true);
    } else if (dictionary.dictionary->uncertain) {
        // The name is not visible but may be among those that could not be told.
        push(Value());
    } else {
        pushBoolean(false);
    }
    return Flow::Normal;
}

Flow Evaluator::opWhere(int32_t) {
    Value key = pop();
    const std::string* name = nullptr;
    Value value;
    DictionaryObject* where = nullptr;
    if (!keyOf(key, name)) {
        // `where` leaves either one value or two. When the answer is open, even the number of
        // values is, so the whole stack becomes unknown.
        unknownEffect();
        return Flow::Normal;
    }
    Found found = lookup(name, value, &where);
    if (found == Found::Uncertain) {
        unknownEffect();
        return Flow::Normal;
    }
    Value dictionary;
    dictionary.type = Type::Dictionary;
    // The search covers the dictionary stack. A program that tests `/colorimage where` reaches the
    // next case unless it has defined the name itself.
    if (found == Found::Yes) {
        dictionary.dictionary = where;
    } else if (systemKnows(name)) {
        dictionary.dictionary = systemDict_;
    } else {
        pushBoolean(false);
        return Flow::Normal;
    }
    push(dictionary);
    pushBoolean(true);
    return Flow::Normal;
}

Flow Evaluator::opUndef(int32_t) {
    Value key = pop();
    Value dictionary = pop();
    const std::string* name = nullptr;
    // A key that was never there changes nothing, but `eraseEntry` journals it all the same when a
    // `save` is open.
    if (dictionary.type == Type::Dictionary && keyOf(key, name))
        eraseEntry(dictionary.dictionary, name);
    return Flow::Normal;
}

Flow Evaluator::opCurrentDict(int32_t) {
    Value dictionary;
    dictionary.type = Type::Dictionary;
    dictionary.dictionary = dictionaries_.back();
    push(dictionary);
    return Flow::Normal;
}

Flow Evaluator::opNamedDict(int32_t which) {
    // In the order of the parameters 0 to 4 in the operator table.
    DictionaryObject* const named[] = {systemDict_, globalDict_, userDict_, statusDict_,
                                       errorDict_};
    Value dictionary;
    dictionary.type = Type::Dictionary;
    dictionary.dictionary = named[which];
    push(dictionary);
    return Flow::Normal;
}

// --- Arrays and strings ---------------------------------------------------------------------

Flow Evaluator::opArray(int32_t) {
    int64_t length = 0;
    // Lengths above 2^24 give an unknown value at once; smaller ones still have to pass the
    // allocation budget.
    if (!popInteger(length) || length < 0 || length > (int64_t{1} << 24)) {
        push(Value());
        return Flow::Normal;
    }
    push(makeArray(static_cast<size_t>(length), false));
    return Flow::Normal;
}

Flow Evaluator::opString(int32_t) {
    int64_t length = 0;
    // Strings start out filled with zero bytes, as in PostScript.
    if (!popInteger(length) || length < 0 || length > (int64_t{1} << 30)) {
        push(Value());
        return Flow::Normal;
    }
    push(makeString(std::string(static_cast<size_t>(length), '\0')));
    return Flow::Normal;
}

// An uncertain dictionary may hold more entries than are seen, and systemdict's entries are not
// stored, so neither has a known length.
Flow Evaluator::opLength(int32_t) {
    Value value = pop();
    if (value.type == Type::String || value.type == Type::Array)
        pushInteger(static_cast<int64_t>(value.length));
    else if (value.type == Type::Name)
        pushInteger(static_cast<int64_t>(value.name->size()));
    else if (value.type == Type::Dictionary && !value.dictionary->uncertain &&
             !value.dictionary->system)
        pushInteger(static_cast<int64_t>(value.dictionary->entries.size()));
    else
        push(Value());
    return Flow::Normal;
}

Flow Evaluator::opGet(int32_t) {
    Value key = pop();
    Value container = pop();
    if ((container.type == Type::Array || container.type == Type::String) &&
        key.type == Type::Integer) {
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (key.integer < 0 || static_cast<uint64_t>(key.integer) >= container.length) {
            push(Value());
        } else if (container.type == Type::Array) {
            push(container.array->items[container.offset + static_cast<size_t>(key.integer)]);
        } else {
            // Taken as an unsigned byte: 0xFF is 255 to the program, where a plain `char` could be
            // -1.
            pushInteger(static_cast<uint8_t>(
                container.string->bytes[container.offset + static_cast<size_t>(key.integer)]));
        }
        return Flow::Normal;
    }
    const std::string* name = nullptr;
    if (container.type == Type::Dictionary && !container.dictionary->system && keyOf(key, name)) {
        auto found = container.dictionary->entries.find(name);
        if (found != container.dictionary->entries.end()) {
            push(found->second);
            return Flow::Normal;
        }
    }
    // `systemdict /image get` gives the operator, past any redefinition by the program.
    if (container.type == Type::Dictionary && container.dictionary->system && keyOf(key, name) &&
        operatorIndex(name) >= 0) {
        Value value;
        value.type = Type::Operator;
        value.executable = true;
        value.integer = operatorIndex(name);
        push(value);
        return Flow::Normal;
    }
    push(Value());
    return Flow::Normal;
}

// Writes through the shared object, so each value that refers to it sees the change. An index
// outside the interval changes nothing.
Flow Evaluator::opPut(int32_t) {
    Value value = pop();
    Value key = pop();
    Value container = pop();
    if (container.type == Type::Array && key.type == Type::Integer) {
        if (key.integer >= 0 && static_cast<uint64_t>(key.integer) < container.length)
            container.array->items[container.offset + static_cast<size_t>(key.integer)] = value;
        return Flow::Normal;
    }
    if (container.type == Type::String && key.type == Type::Integer) {
        if (key.integer >= 0 && static_cast<uint64_t>(key.integer) < container.length)
            container.string->bytes[container.offset + static_cast<size_t>(key.integer)] =
                value.type == Type::Integer ? static_cast<char>(value.integer & 0xFF) : 0;
        return Flow::Normal;
    }
    const std::string* name = nullptr;
    if (container.type == Type::Dictionary) {
        // systemdict cannot be written.
        if (container.dictionary->system) return Flow::Normal;
        if (!keyOf(key, name)) {
            container.dictionary->uncertain = true;
        } else {
            if (!allocate(128)) return Flow::End;
            setEntry(container.dictionary, name, value);
        }
        return Flow::Normal;
    }
    // Into something the reader does not know: any dictionary in reach may have changed.
    for (DictionaryObject* dictionary : dictionaries_) dictionary->uncertain = true;
    return Flow::Normal;
}

// Gives a view and not a copy. For an interval with offset 10 and length 8, `2 3 getinterval`
// gives offset 12 and length 3, and later writes to either show in both.
Flow Evaluator::opGetInterval(int32_t) {
    int64_t count = 0, index = 0;
    bool countKnown = popInteger(count);
    bool indexKnown = popInteger(index);
    Value container = pop();
    // The index is tested against the length before it is subtracted from it, so the difference in
    // the last test cannot wrap.
    if (!countKnown || !indexKnown ||
        (container.type != Type::String && container.type != Type::Array) || index < 0 ||
        count < 0 || static_cast<uint64_t>(index) > container.length ||
        static_cast<uint64_t>(count) > container.length - static_cast<uint64_t>(index)) {
        push(Value());
        return Flow::Normal;
    }
    container.offset += static_cast<size_t>(index);
    container.length = static_cast<size_t>(count);
    push(container);
    return Flow::Normal;
}

// Writes into a part of the target and pushes nothing.
Flow Evaluator::opPutInterval(int32_t) {
    Value source = pop();
    int64_t index = 0;
    bool indexKnown = popInteger(index);
    Value target = pop();
    if (!indexKnown || index < 0 || source.type != target.type ||
        (target.type != Type::String && target.type != Type::Array) ||
        static_cast<uint64_t>(index) > target.length ||
        source.length > target.length - static_cast<uint64_t>(index)) {
        // An array may be a procedure that is now different in some unknown way, so what the names
        // in reach stand for is doubtful. A string has no such effect.
        if (target.type == Type::Unknown || target.type == Type::Array)
            for (DictionaryObject* dictionary : dictionaries_) dictionary->uncertain = true;
        return Flow::Normal;
    }
    if (!step(source.length / 16 + 1)) return Flow::End;
    size_t at = target.offset + static_cast<size_t>(index);
    if (target.type == Type::String) {
        // Source and target may be overlapping intervals of one string, so the bytes are copied
        // out first.
        std::string bytes = stringBytes(source);
        target.string->bytes.replace(at, bytes.size(), bytes);
    } else {
        // The same precaution for arrays, whose items would otherwise be overwritten while they
        // are still being copied.
        std::vector<Value> items(
            source.array->items.begin() + static_cast<ptrdiff_t>(source.offset),
            source.array->items.begin() + static_cast<ptrdiff_t>(source.offset + source.length));
        for (size_t i = 0; i < items.size(); i++) target.array->items[at + i] = items[i];
    }
    return Flow::Normal;
}

// `[1 2] aload` leaves 1, 2 and the array itself, which programs often drop with `pop`. Without a
// known array the number of values is open, so the stack becomes unknown.
Flow Evaluator::opAload(int32_t) {
    Value array = pop();
    if (array.type != Type::Array) {
        unknownEffect();
        return Flow::Normal;
    }
    if (!step(array.length)) return Flow::End;
    for (size_t i = 0; i < array.length; i++) push(array.array->items[array.offset + i]);
    push(array);
    return Flow::Normal;
}

// The reverse of `aload`: filled from the last item down, because the top value belongs there.
Flow Evaluator::opAstore(int32_t) {
    Value array = pop();
    if (array.type != Type::Array) {
        unknownEffect();
        return Flow::Normal;
    }
    if (!step(array.length)) return Flow::End;
    for (size_t i = array.length; i-- > 0;) array.array->items[array.offset + i] = pop();
    push(array);
    return Flow::Normal;
}

// --- Types ----------------------------------------------------------------------------------

Flow Evaluator::opCvx(int32_t executable) {
    Value value = pop();
    // Changes this value and not the object it points to. An unknown value stays plain, so that it
    // is not taken for something that can be run.
    if (value.type != Type::Unknown) value.executable = executable != 0;
    push(value);
    return Flow::Normal;
}

Flow Evaluator::opXcheck(int32_t) {
    Value value = pop();
    if (value.type == Type::Unknown)
        push(Value());
    else
        pushBoolean(value.executable);
    return Flow::Normal;
}

Flow Evaluator::opType(int32_t) {
    Value value = pop();
    // Indexed by `Type`, in the order of its enumerators; the first entry stands for `Unknown`,
    // which has no name to give.
    const char* names[] = {nullptr,        "nulltype",   "integertype", "realtype", "booleantype",
                           "nametype",     "stringtype", "arraytype",   "dicttype", "marktype",
                           "operatortype", "filetype",   "savetype"};
    const char* name = names[static_cast<int>(value.type)];
    push(name ? makeName(name, false) : Value());
    return Flow::Normal;
}

// `(foo) cvx cvn` gives an executable name and `(foo) cvn` a literal one.
Flow Evaluator::opCvn(int32_t) {
    Value value = pop();
    if (value.type == Type::String && value.length <= 256)
        push(makeName(stringBytes(value), value.executable));
    else if (value.type == Type::Name)
        push(value);
    else
        push(Value());
    return Flow::Normal;
}

// Names in the procedure that are operators now become those operators, so that a later
// definition of the same name does not change what the procedure does.
Flow Evaluator::opBind(int32_t) {
    Value procedure = pop();
    push(procedure);
    if (procedure.type != Type::Array) return Flow::Normal;
    std::vector<Value> pending{procedure};
    // Procedures can contain one another after a `put`, so each array is visited once; without
    // this the loop might not end before the budget does.
    std::unordered_set<ArrayObject*> seen;
    while (!pending.empty()) {
        Value body = pending.back();
        pending.pop_back();
        if (!seen.insert(body.array).second) continue;
        if (!step(body.length + 1)) return Flow::End;
        for (size_t i = 0; i < body.length; i++) {
            // A reference, so the array is changed in place and each holder of the procedure gets
            // the bound form.
            Value& item = body.array->items[body.offset + i];
            if (item.type == Type::Array && item.executable) {
                pending.push_back(item);
            } else if (item.type == Type::Name && item.executable) {
                Value found;
                int32_t index = operatorIndex(item.name);
                // Names that the program has defined, or may have defined in an uncertain
                // dictionary, are left as names and looked up when they run.
                if (index >= 0 && lookup(item.name, found) == Found::No) {
                    item = Value();
                    item.type = Type::Operator;
                    item.executable = true;
                    item.integer = index;
                }
            }
        }
    }
    return Flow::Normal;
}

// Access rights are not tracked, and the operand that these operators would give back is already
// on the stack.
Flow Evaluator::opSame(int32_t) { return Flow::Normal; }

// --- Control --------------------------------------------------------------------------------

Flow Evaluator::opExec(int32_t) {
    Value value = pop();
    if (value.type == Type::Unknown) {
        counts_.unknownNames++;
        if (probing_) {
            probeFailed_ = true;
            return Flow::Fail;
        }
        unknownEffect();
        return Flow::Normal;
    }
    return execute(value);
}

// `execute` is used and not `runProcedure`, since the operand may also be an operator or a name
// made executable.
Flow Evaluator::opIf(int32_t) {
    Value procedure = pop();
    bool condition = false, known = false;
    popBoolean(condition, known);
    if (!known) return runUndecided(procedure, nullptr);
    return condition ? execute(procedure) : Flow::Normal;
}

// The operand for false is on top, the one for true below it.
Flow Evaluator::opIfElse(int32_t) {
    Value otherwise = pop();
    Value then = pop();
    bool condition = false, known = false;
    popBoolean(condition, known);
    if (!known) return runUndecided(then, &otherwise);
    return execute(condition ? then : otherwise);
}

// A branch whose condition the reader cannot compute: neither branch is run, but what they
// could do is noted. An image in either means the file cannot be read; painting in either
// means the page may paint; a name either may define is unknown from now on; and the stack
// is unknown.
Flow Evaluator::runUndecided(const Value& a, const Value* b) {
    // A data procedure that chooses by something unknown could give other data at each call.
    if (probing_) {
        probeFailed_ = true;
        return Flow::Fail;
    }
    // The walk comes before the stack is made unknown, but does not depend on it: it looks at the
    // branches' contents and at the definitions in force now.
    walkUndecided(a, 0);
    if (b) walkUndecided(*b, 0);
    unknownEffect();
    // Goes on with the program after both branches have been noted, so a later image is still
    // found.
    return abortReason_.empty() ? Flow::Normal : Flow::End;
}

// A string in a branch may be run as a program (cvx exec): the names it spells are looked at
// as the branch's own are. Text that cannot be read ends the look, not the evaluation.
void Evaluator::walkUndecidedString(const Value& string, int32_t depth) {
    Scanner scanner(reinterpret_cast<const uint8_t*>(string.string->bytes.data()) + string.offset,
                    string.length);
    Token token;
    for (;;) {
        scanner.next(token);
        // An unreadable string may well be plain data, so it is no reason to refuse the file.
        if (token.kind == Token::Kind::End || token.kind == Token::Kind::Error) return;
        if (!step()) return;
        if (token.kind == Token::Kind::LiteralName) {
            taintName(intern(token.text));
        } else if (token.kind == Token::Kind::Name) {
            const std::string* name = intern(token.text);
            int32_t index = operatorIndex(name);
            Value value;
            // A name with a definition is followed into it, so an image inside a procedure that
            // the branch calls is noticed. The depth grows with each step, which ends the walk for
            // procedures that call themselves.
            if (lookup(name, value) != Found::No) {
                walkUndecided(value, depth + 1);
            } else if (index >= 0 && operatorEntry(index).run == &Evaluator::opImage) {
                undecidedImage_ = true;
            } else if (index >= 0 && operatorEntry(index).run == &Evaluator::opPaint) {
                if (paints_.empty()) paints_ = operatorEntry(index).name;
            }
        }
    }
}

void Evaluator::walkUndecided(const Value& procedure, int32_t depth) {
    if (procedure.type == Type::String && depth <= kMaxProcedureDepth && abortReason_.empty())
        return walkUndecidedString(procedure, depth);
    // Numbers, booleans and other plain items can do nothing when they are run or pushed, so the
    // walk ends at them.
    if (procedure.type != Type::Array || depth > kMaxProcedureDepth || !abortReason_.empty())
        return;
    if (!step(procedure.length + 1)) return;
    for (size_t i = 0; i < procedure.length; i++) {
        const Value& item = procedure.array->items[procedure.offset + i];
        // A nested procedure may be the body of another `if` or loop, so it is looked at although
        // nothing here shows that it runs.
        if (item.type == Type::Array || item.type == Type::String) {
            walkUndecided(item, depth + 1);
        } else if (item.type == Type::Name && !item.executable) {
            // A literal name in a branch is probably the key of a `def`, `store` or the like, and
            // it is taken for one without looking at what follows.
            taintName(item.name);
        } else if ((item.type == Type::Name || item.type == Type::Operator) && item.executable) {
            int32_t index = item.type == Type::Operator ? static_cast<int32_t>(item.integer)
                                                        : operatorIndex(item.name);
            Value value;
            // The program's definition is tried before the operator table, in the order in which
            // `executeName` would find them.
            if (item.type == Type::Name && lookup(item.name, value) != Found::No) {
                walkUndecided(value, depth + 1);
            } else if (index >= 0 && operatorEntry(index).run == &Evaluator::opImage) {
                undecidedImage_ = true;
            } else if (index >= 0 && operatorEntry(index).run == &Evaluator::opPaint) {
                if (paints_.empty()) paints_ = operatorEntry(index).name;
            }
        }
    }
}

// Afterwards the name has an entry of unknown value, and executing it makes the stack unknown.
// This is weaker than marking whole dictionaries uncertain, which would put every other name in
// doubt too.
void Evaluator::taintName(const std::string* name) {
    Value unknown;
    for (DictionaryObject* dictionary : dictionaries_) {
        auto found = dictionary->entries.find(name);
        if (found != dictionary->entries.end()) setEntry(dictionary, name, unknown);
    }
    // A `def` in the branch may have created the name in the current dictionary, where it would
    // shadow the entries below.
    if (!dictionaries_.back()->system) setEntry(dictionaries_.back(), name, unknown);
}

Flow Evaluator::opRepeat(int32_t) {
    Value procedure = pop();
    int64_t count = 0;
    // A count that is unknown or too large is treated like an undecided branch: what the body
    // could do is noted, but it is not run.
    if (!popInteger(count) || count < 0 || count > kMaxLoopCount)
        return runUndecided(procedure, nullptr);
    // Lets an `exit` inside the body be taken as one; it is lowered again however the loop ends.
    loops_++;
    Flow flow = Flow::Normal;
    for (int64_t i = 0; i < count; i++) {
        if (!step()) break;
        flow = execute(procedure);
        // `exit` ends this loop and no other, so it is turned into normal flow here.
        if (flow == Flow::Exit) {
            flow = Flow::Normal;
            break;
        }
        if (flow != Flow::Normal) break;
    }
    loops_--;
    return abortReason_.empty() ? flow : Flow::End;
}

Flow Evaluator::opFor(int32_t) {
    Value procedure = pop();
    double limit = 0, increment = 0, initial = 0;
    bool limitInteger = false, incrementInteger = false, initialInteger = false;
    int64_t li = 0, ii = 0, si = 0;
    bool known = popNumber(limit, limitInteger, li);
    known = popNumber(increment, incrementInteger, ii) && known;
    known = popNumber(initial, initialInteger, si) && known;
    // How many increments fit between start and limit. An increment of 0 would never reach the
    // limit and counts as infinite. For `0 2 7` the span is 3.5 and for `10 -3 1` it is 3.
    double span = increment == 0 ? INFINITY : (limit - initial) / increment;
    if (!known || !(span < static_cast<double>(kMaxLoopCount)))
        return runUndecided(procedure, nullptr);
    bool integers = initialInteger && incrementInteger;
    Flow flow = Flow::Normal;
    loops_++;
    // The start value counts as one pass: a span of 3.5 gives 4 passes with 0, 2, 4 and 6, and a
    // span of 3 gives 10, 7, 4 and 1. A negative span means that the start lies past the limit, so
    // the body does not run.
    int64_t iterations = span < 0 ? 0 : static_cast<int64_t>(floor(span)) + 1;
    for (int64_t i = 0; i < iterations; i++) {
        if (!step()) break;
        // Computed from the pass number and not by adding to the last value, so rounding errors do
        // not build up over many passes.
        pushNumber(initial + static_cast<double>(i) * increment, integers);
        flow = execute(procedure);
        if (flow == Flow::Exit) {
            flow = Flow::Normal;
            break;
        }
        if (flow != Flow::Normal) break;
    }
    loops_--;
    return abortReason_.empty() ? flow : Flow::End;
}

Flow Evaluator::opLoop(int32_t) {
    Value procedure = pop();
    // Anything but an array here cannot be run again and again in a known way, so its contents are
    // noted instead.
    if (procedure.type != Type::Array) return runUndecided(procedure, nullptr);
    loops_++;
    Flow flow = Flow::Normal;
    while (step()) {  // the budget ends a loop that never exits
        flow = execute(procedure);
        if (flow == Flow::Exit) {
            flow = Flow::Normal;
            break;
        }
        if (flow != Flow::Normal) break;
    }
    loops_--;
    return abortReason_.empty() ? flow : Flow::End;
}

Flow Evaluator::opForAll(int32_t) {
    Value procedure = pop();
    Value container = pop();
    // A dictionary's entries come in an order that depends on the interpreter, so a loop over one
    // is not run but looked at like an undecided branch.
    if (container.type != Type::Array && container.type != Type::String)
        return runUndecided(procedure, nullptr);
    loops_++;
    Flow flow = Flow::Normal;
    // `container` is a copy of the value, so the bounds stay fixed even if the body drops the
    // array or takes other intervals of it.
    for (size_t i = 0; i < container.length; i++) {
        if (!step()) break;
        if (container.type == Type::Array)
            push(container.array->items[container.offset + i]);
        else
            pushInteger(static_cast<uint8_t>(container.string->bytes[container.offset + i]));
        flow = execute(procedure);
        if (flow == Flow::Exit) {
            flow = Flow::Normal;
            break;
        }
        if (flow != Flow::Normal) break;
    }
    loops_--;
    return abortReason_.empty() ? flow : Flow::End;
}

// Outside a loop `exit` is an error in PostScript; here it is passed over.
Flow Evaluator::opExit(int32_t) { return loops_ > 0 ? Flow::Exit : Flow::Normal; }

// Unwinds to the nearest `stopped`, or to `run`, where it ends the job without an error.
Flow Evaluator::opStop(int32_t) { return Flow::Stop; }

// Runs its operand and pushes whether it was stopped. The operand stack is left as the procedure
// left it, as in PostScript.
Flow Evaluator::opStopped(int32_t) {
    Value procedure = pop();
    int32_t outerLoops = loops_;
    // An `exit` may not reach through `stopped` to a loop outside it, so the outer loops are
    // hidden while the procedure runs.
    loops_ = 0;
    stopped_++;
    Flow flow = execute(procedure);
    stopped_--;
    loops_ = outerLoops;
    // The end of the evaluation and a failed trial are no errors of the program and cannot be
    // caught by it.
    if (flow == Flow::End || flow == Flow::Fail) return flow;
    pushBoolean(flow == Flow::Stop);
    return Flow::Normal;
}

Flow Evaluator::opQuit(int32_t) { return Flow::End; }

// --- The transform --------------------------------------------------------------------------

bool Evaluator::isMatrixArray(const Value& value) const {
    return value.type == Type::Array && value.length == 6;
}

// The items are gathered first, so on false `matrix` is as it was.
bool Evaluator::matrixOf(const Value& value, Matrix& matrix) {
    if (!isMatrixArray(value)) return false;
    double n[6];
    for (size_t i = 0; i < 6; i++) {
        const Value& item = value.array->items[value.offset + i];
        if (!isNumber(item)) return false;
        n[i] = numberOf(item);
    }
    matrix.a = n[0];
    matrix.b = n[1];
    matrix.c = n[2];
    matrix.d = n[3];
    matrix.tx = n[4];
    matrix.ty = n[5];
    return true;
}

// The array must have passed `isMatrixArray`. The items are written in place, so the program sees
// the result in each copy of the array, as PostScript's matrix operators promise.
void Evaluator::storeMatrix(const Value& array, const Matrix& m) {
    const double n[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
    for (size_t i = 0; i < 6; i++) {
        Value& item = array.array->items[array.offset + i];
        item = Value();
        item.type = Type::Real;
        item.real = n[i];
        // Whole values are stored as integers, so that a program which takes one out can use it as
        // a count or an index. An infinity is equal to its own floor, but the size test keeps it a
        // real.
        if (n[i] == floor(n[i]) && fabs(n[i]) < 2147483648.0) {
            item.type = Type::Integer;
            item.integer = static_cast<int64_t>(n[i]);
        }
    }
}

// A new array each time, so a procedure that uses `matrix` twice does not write both results into
// one.
Flow Evaluator::opMatrix(int32_t) {
    Value array = makeArray(6, false);
    if (array.type != Type::Array) return Flow::End;
    storeMatrix(array, Matrix());
    push(array);
    return Flow::Normal;
}

Flow Evaluator::opIdentMatrix(int32_t) {
    Value array = pop();
    if (isMatrixArray(array)) storeMatrix(array, Matrix());
    push(isMatrixArray(array) ? array : Value());
    return Flow::Normal;
}

// translate, scale and rotate: on the transform, or with a matrix operand, into that matrix.
Flow Evaluator::opTransformBy(int32_t which) {
    // An array on top is the optional matrix operand; the numbers lie below it.
    Value top = pop();
    Value target;
    if (top.type == Type::Array) {
        target = top;
        top = pop();
    }
    Matrix m;
    bool known = isNumber(top);
    // For `rotate` this is the angle. For the other two it is the second number, and is moved to
    // `y` once the first has been taken.
    double x = known ? numberOf(top) : 0, y = 0;
    if (which != 2) {
        Value first = pop();
        known = known && isNumber(first);
        y = x;
        x = known ? numberOf(first) : 0;
    }
    if (which == 0) {
        m.tx = x;
        m.ty = y;
    } else if (which == 1) {
        m.a = x;
        m.d = y;
    } else {
        double cosine = 1, sine = 0;
        rotation(x, cosine, sine);
        m.a = cosine;
        m.b = sine;
        m.c = -sine;
        m.d = cosine;
    }
    // With a matrix operand the result goes there and the transform stays. An array of another
    // length gives an unknown result.
    if (target.type == Type::Array) {
        if (!isMatrixArray(target)) {
            push(Value());
        } else {
            if (known) storeMatrix(target, m);
            push(known ? target : Value());
        }
        return Flow::Normal;
    }
    // A transform that is off by an unknown step cannot be repaired by later relative operators,
    // so the flag stays down until the transform is replaced. Otherwise the new step applies
    // before what is already there, hence `m` comes first.
    if (!known)
        state().ctmKnown = false;
    else
        state().ctm = multiply(m, state().ctm);
    return Flow::Normal;
}

Flow Evaluator::opConcat(int32_t) {
    Matrix m;
    if (!matrixOf(pop(), m))
        state().ctmKnown = false;
    else
        state().ctm = multiply(m, state().ctm);
    return Flow::Normal;
}

// Replaces the transform and owes nothing to the old one, so it also ends a state in which the
// transform was unknown.
Flow Evaluator::opSetMatrix(int32_t) {
    Matrix m;
    if (!matrixOf(pop(), m)) {
        state().ctmKnown = false;
    } else {
        state().ctm = m;
        state().ctmKnown = true;
    }
    return Flow::Normal;
}

// currentmatrix and defaultmatrix; the default is the page's own space, where the reader's
// transform starts.
Flow Evaluator::opCurrentMatrix(int32_t which) {
    Value array = pop();
    // For `currentmatrix` the transform has to be known; `defaultmatrix` does not depend on it.
    if (!isMatrixArray(array) || (which == 0 && !state().ctmKnown)) {
        push(Value());
        return Flow::Normal;
    }
    storeMatrix(array, which == 0 ? state().ctm : Matrix());
    push(array);
    return Flow::Normal;
}

// Goes back to the starting transform, the same one that `defaultmatrix` hands out.
Flow Evaluator::opInitMatrix(int32_t) {
    state().ctm = Matrix();
    state().ctmKnown = true;
    return Flow::Normal;
}

// The operands are first, second and result, so they come off the stack in reverse. The result may
// be one of the two inputs, as both are read before it is written.
Flow Evaluator::opConcatMatrix(int32_t) {
    Value result = pop();
    Matrix second, first;
    bool known = matrixOf(pop(), second);
    known = matrixOf(pop(), first) && known;
    if (!known || !isMatrixArray(result)) {
        push(Value());
        return Flow::Normal;
    }
    storeMatrix(result, multiply(first, second));
    push(result);
    return Flow::Normal;
}

// False for a matrix that flattens the plane. For a scale of 2 by 4 with an offset of 10, 20 the
// determinant is 8, and the inverse has a = 0.5, d = 0.25 and offsets (0 - 40) / 8 = -5 and -5,
// which takes the point 10, 20 back to 0, 0.
static bool invert(const Matrix& m, Matrix& inverse) {
    double determinant = m.a * m.d - m.b * m.c;
    if (determinant == 0 || !isfinite(determinant)) return false;
    inverse.a = m.d / determinant;
    inverse.b = -m.b / determinant;
    inverse.c = -m.c / determinant;
    inverse.d = m.a / determinant;
    inverse.tx = (m.c * m.ty - m.d * m.tx) / determinant;
    inverse.ty = (m.b * m.tx - m.a * m.ty) / determinant;
    return true;
}

// The source is read completely before the result is written, so both operands may be one array.
Flow Evaluator::opInvertMatrix(int32_t) {
    Value result = pop();
    Matrix m, inverse;
    if (!matrixOf(pop(), m) || !isMatrixArray(result) || !invert(m, inverse)) {
        push(Value());
        return Flow::Normal;
    }
    storeMatrix(result, inverse);
    push(result);
    return Flow::Normal;
}

// transform, itransform, dtransform, idtransform, by the transform or a matrix operand.
Flow Evaluator::opTransformPoint(int32_t which) {
    Value top = pop();
    Matrix m = state().ctm;
    bool known = state().ctmKnown;
    if (top.type == Type::Array) {
        // A matrix operand stands in for the transform, so the point can be computed even while
        // the transform itself is unknown.
        known = matrixOf(top, m);
        top = pop();
    }
    Value first = pop();
    // Two unknown values, and not fewer, keep the stack at the size that the operator would leave.
    if (!known || !isNumber(top) || !isNumber(first)) {
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    if (which == 1 || which == 3) {
        Matrix inverse;
        if (!invert(m, inverse)) {
            push(Value());
            push(Value());
            return Flow::Normal;
        }
        m = inverse;
    }
    double x = numberOf(first), y = numberOf(top);
    // The d forms turn distances, which have no position, so the offset is left out.
    bool delta = which >= 2;
    pushReal(m.a * x + m.c * y + (delta ? 0 : m.tx));
    pushReal(m.b * x + m.d * y + (delta ? 0 : m.ty));
    return Flow::Normal;
}

// --- The graphics state ---------------------------------------------------------------------

Flow Evaluator::opGsave(int32_t) {
    if (graphics_.size() >= kMaxGraphicsStack) {
        abort("its program fills the graphics state stack");
        return Flow::End;
    }
    graphics_.push_back(graphics_.back());
    return Flow::Normal;
}

Flow Evaluator::opGrestore(int32_t all) {
    // The lowest depth that may be reached: that of the latest open `save`, or the initial state
    // when none is open. A surplus `grestore` does nothing.
    size_t floor = saves_.empty() ? 1 : saves_.back().graphics;
    if (all)
        graphics_.resize(floor);
    else if (graphics_.size() > floor)
        graphics_.pop_back();
    return Flow::Normal;
}

// Notes where things stand and then saves the graphics state as `gsave` does. The operand that is
// pushed is the index of the note in `saves_`.
Flow Evaluator::opSave(int32_t) {
    Value save;
    save.type = Type::Save;
    save.integer = static_cast<int64_t>(saves_.size());
    // Taken before `opGsave` below, so that the noted depth leaves out the copy which that call
    // adds.
    saves_.push_back({graphics_.size(), journal_.size()});
    push(save);
    return opGsave(0);
}

Flow Evaluator::opRestore(int32_t) {
    Value save = pop();
    // Also taken for a save that an earlier restore has ended, since the list has then become
    // shorter than its index.
    if (save.type != Type::Save || static_cast<size_t>(save.integer) >= saves_.size()) {
        // Restoring a save the reader did not see: the graphics state is unknown.
        state().ctmKnown = false;
        state().path.kind = PathState::Kind::Unknown;
        state().clip = ClipState();
        state().colour.kind = ColourState::Kind::Unknown;
        return Flow::Normal;
    }
    SaveLevel level = saves_[static_cast<size_t>(save.integer)];
    // Saves made after this one end with it, so restoring an outer save drops the inner ones.
    saves_.resize(static_cast<size_t>(save.integer));
    // Definitions made since the save are undone, the latest first.
    if (!step(journal_.size() - level.journal + 1)) return Flow::End;
    // Going backward matters when a name changed more than once. If x was 0 and was then set to 1
    // and to 2, the journal holds old values 0 and 1; undoing gives 1 and then 0, while the other
    // order would leave 1.
    while (journal_.size() > level.journal) {
        const JournalEntry& entry = journal_.back();
        if (entry.existed)
            entry.dictionary->entries[entry.key] = entry.old;
        else
            entry.dictionary->entries.erase(entry.key);
        journal_.pop_back();
    }
    // With no save open, no one can ask for older entries.
    if (saves_.empty()) journal_.clear();
    size_t depth = level.graphics;
    // Drops the states of `gsave` calls left open since the save as well.
    graphics_.resize(depth);
    return Flow::Normal;
}

// --- Colour ---------------------------------------------------------------------------------

std::string Evaluator::readColourSpace(const Value& space, ColourState& colour) {
    // Starts from a fresh state, so no part of the last colour space is left if this one cannot be
    // read.
    colour = ColourState();
    Value family = space;
    // A space is a name or an array that begins with one: `/DeviceRGB` and `[/DeviceRGB]` are read
    // alike.
    if (space.type == Type::Array && space.length >= 1) family = space.array->items[space.offset];
    if (family.type != Type::Name) {
        colour.kind = ColourState::Kind::Unknown;
        return "its image's colour space is computed by the program";
    }
    const std::string& name = *family.name;
    if (name == "DeviceGray" || name == "G") {
        colour.kind = ColourState::Kind::Grey;
    } else if (name == "DeviceRGB" || name == "RGB") {
        colour.kind = ColourState::Kind::Rgb;
    } else if (name == "DeviceCMYK" || name == "CMYK") {
        colour.kind = ColourState::Kind::Cmyk;
    } else if ((name == "Indexed" || name == "I") && space.type == Type::Array &&
               space.length == 4) {
        const Value* items = &space.array->items[space.offset];
        ColourState base;
        // The base is a device space or another the reader names; an Indexed base (which
        // PostScript refuses) is not followed, so that nesting costs nothing.
        const Value& baseFamily = items[1].type == Type::Array && items[1].length >= 1
                                      ? items[1].array->items[items[1].offset]
                                      : items[1];
        bool nested = baseFamily.type == Type::Name &&
                      (*baseFamily.name == "Indexed" || *baseFamily.name == "I");
        std::string problem = nested ? std::string() : readColourSpace(items[1], base);
        if (nested) {
            base.kind = ColourState::Kind::Indexed;
        }
        if (!problem.empty()) return problem;
        // The base has a name that can be shown to the user, so it is put into the message about
        // the Indexed space.
        if (base.kind == ColourState::Kind::Other) {
            colour = base;
            colour.other = "Indexed over " + base.other;
            colour.kind = ColourState::Kind::Other;
            return std::string();
        }
        if (base.kind != ColourState::Kind::Grey && base.kind != ColourState::Kind::Rgb &&
            base.kind != ColourState::Kind::Cmyk) {
            colour.kind = ColourState::Kind::Other;
            colour.other = "Indexed over Indexed";
            return std::string();
        }
        colour.base = base.kind == ColourState::Kind::Grey  ? ColourSpace::Grey
                      : base.kind == ColourState::Kind::Rgb ? ColourSpace::Rgb
                                                            : ColourSpace::Cmyk;
        // 4095 is the highest index that 12 bits can hold. A table size outside this range, or one
        // that is not a known integer, leaves the colours unknown.
        if (items[2].type != Type::Integer || items[2].integer < 0 || items[2].integer > 4095) {
            colour.kind = ColourState::Kind::Unknown;
            return "its image's colour table is computed by the program";
        }
        if (items[3].type != Type::String) {
            colour.kind = ColourState::Kind::Other;
            colour.other = "Indexed (with a procedure for its table)";
            return std::string();
        }
        // The bytes that the table needs: a highest index of 255 over RGB takes 256 * 3 = 768.
        size_t wanted = static_cast<size_t>(items[2].integer + 1) *
                        static_cast<size_t>(componentsOf(colour.base));
        if (items[3].length < wanted || items[3].string->probe) {
            colour.kind = ColourState::Kind::Unknown;
            return "its image's colour table is shorter than its colours";
        }
        colour.kind = ColourState::Kind::Indexed;
        colour.highestIndex = static_cast<int32_t>(items[2].integer);
        colour.lookup = items[3].string->bytes.substr(items[3].offset, wanted);
    } else {
        colour.kind = ColourState::Kind::Other;
        colour.other = name;
    }
    return std::string();
}

// A space that cannot be read is no error here, since the program may set another before it draws.
// The reason travels in `colour.other` until an image needs the space.
Flow Evaluator::opSetColorSpace(int32_t) {
    Value space = pop();
    ColourState colour;
    std::string problem = readColourSpace(space, colour);
    if (!problem.empty()) {
        colour.kind = ColourState::Kind::Unknown;
        colour.other = problem;
    }
    state().colour = colour;
    return Flow::Normal;
}

Flow Evaluator::opSetDeviceColour(int32_t which) {
    // The parameter is the number of operands, except 33, which marks `sethsbcolor`: three
    // operands as well, and it selects the RGB space.
    int32_t operands = which == 33 ? 3 : which;
    // The values are dropped, for the current colour does not matter to an image.
    for (int32_t i = 0; i < operands; i++) pop();
    ColourState colour;
    colour.kind = which == 1   ? ColourState::Kind::Grey
                  : which == 4 ? ColourState::Kind::Cmyk
                               : ColourState::Kind::Rgb;
    state().colour = colour;
    return Flow::Normal;
}

// The current space decides how many numbers are taken. For a space that is not read the number is
// open, so the stack becomes unknown.
Flow Evaluator::opSetColor(int32_t) {
    switch (state().colour.kind) {
        case ColourState::Kind::Grey:
        case ColourState::Kind::Indexed: pop(); break;
        case ColourState::Kind::Rgb: opHarmless(3); break;
        case ColourState::Kind::Cmyk: opHarmless(4); break;
        default: unknownEffect();
    }
    return Flow::Normal;
}

// --- Files ----------------------------------------------------------------------------------

Flow Evaluator::opCurrentFile(int32_t) {
    // A new object at each call, though they all read at the scanner's position.
    Value file = makeFile();
    if (file.type != Type::File) return Flow::End;
    file.file->current = true;
    push(file);
    return Flow::Normal;
}

// `source [parameters] /Name filter`; SubFileDecode takes its count and string before the name.
Flow Evaluator::opFilter(int32_t) {
    Value name = pop();
    Value result = makeFile();
    if (result.type != Type::File) return Flow::End;
    FileObject* file = result.file;
    FilterKind kind = FilterKind::AsciiHex;
    FilterParameters parameters;
    // Without the name, the operands that belong to it cannot be told, so the stack is given up
    // and the result is a file that cannot be read.
    if (name.type != Type::Name) {
        unknownEffect();
        file->readable = false;
        push(result);
        return Flow::Normal;
    }
    bool known = filterKindFromName(*name.name, kind);
    if (known && kind == FilterKind::SubFile) {
        // The string lies above the count, so it comes off first.
        Value eod = pop();
        Value count = pop();
        if (eod.type != Type::String || count.type != Type::Integer || count.integer < 0) {
            file->readable = false;
        } else {
            parameters.eodString = stringBytes(eod);
            parameters.eodCount = count.integer;
        }
    }
    Value source = pop();
    // An optional dictionary lies above the source. The parameters it leaves out keep the defaults
    // of `FilterParameters`.
    if (source.type == Type::Dictionary) {
        DictionaryObject* d = source.dictionary;
        struct {
            const char* key;
            int32_t* field;
        } fields[] = {{"Predictor", &parameters.predictor},
                      {"Colors", &parameters.colors},
                      {"BitsPerComponent", &parameters.bitsPerComponent},
                      {"Columns", &parameters.columns},
                      {"EarlyChange", &parameters.earlyChange}};
        for (const auto& field : fields) {
            auto found = d->entries.find(intern(field.key));
            if (found == d->entries.end()) continue;
            // A parameter that is not a known integer would make the decoder guess, so the filter
            // is marked unreadable instead.
            if (found->second.type != Type::Integer || found->second.integer < 0 ||
                found->second.integer > INT32_MAX)
                file->readable = false;
            else
                *field.field = static_cast<int32_t>(found->second.integer);
        }
        // An unseen key may be one of those above.
        if (d->uncertain) file->readable = false;
        source = pop();
    }
    if (source.type != Type::File || !source.file->current) {
        // A filter over a string, a procedure or something unknown.
        file->readable = false;
    } else {
        // The new file stands for the whole chain so far: it takes over the source's filters and
        // its troubles and adds its own below.
        file->current = true;
        file->readable = file->readable && source.file->readable;
        file->unsupported = source.file->unsupported;
        file->filters = source.file->filters;
    }
    // A filter made inside a data procedure is a new one at each call and starts afresh where the
    // file stands. `findDataEnd` has to treat it differently from one made before the image.
    file->madeInProbe = probing_;
    // The length has to exceed 6, so that `Decode` alone does not become a filter with no name.
    bool decoding =
        name.name->size() > 6 && name.name->compare(name.name->size() - 6, 6, "Decode") == 0;
    if (!known) {
        if (decoding) {
            // Kept as a name and not refused yet: the program may make the filter and never use it
            // for the image.
            if (file->unsupported.empty())
                file->unsupported = name.name->substr(0, name.name->size() - 6);
        } else {
            file->readable = false;  // an encoding filter, or a name the reader does not know
        }
    } else {
        file->filters.emplace_back(kind, parameters);
    }
    push(result);
    return Flow::Normal;
}

// Takes pairs of digits from the text until `count` bytes are complete or the text ends, and tells
// which of the two happened. From `4A 7` with a count of 1 it takes `4A` and leaves the scanner at
// the space.
bool Evaluator::readHexBytes(size_t count, std::string& out) {
    const uint8_t* text = scanner_.text();
    size_t at = scanner_.position(), size = scanner_.size();
    int high = -1;
    while (out.size() < count && at < size) {
        uint8_t c = text[at++];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) continue;  // readhexstring passes over anything not a digit
        if (high < 0) {
            // The first digit of a pair waits here, across white space and line ends.
            high = digit;
        } else {
            out.push_back(static_cast<char>((high << 4) | digit));
            high = -1;
        }
    }
    // Charged while the scanner still has the old position, from which the distance is measured.
    if (!step((at - scanner_.position()) / 16 + 1)) return false;
    scanner_.setPosition(at);
    return out.size() == count;
}

// `file string readhexstring` and `readstring`: from the program's own text, the bytes right
// after the operator; while a data procedure is tried, a stand-in for what it would read.
Flow Evaluator::opReadString(int32_t hex) {
    Value string = pop();
    Value file = pop();
    if (string.type != Type::String || file.type != Type::File || !file.file->readable) {
        if (probing_) {
            probeFailed_ = true;
            return Flow::Fail;
        }
        unknownEffect();
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    if (probing_) {
        // The trial notes the request and leaves the scanner alone. `probeProcedure` later
        // compares it with what the procedure returned.
        probeReads_.push_back({hex != 0, file.file, string.length});
        Value stand = makeString(std::string());
        if (stand.type != Type::String) return Flow::End;
        stand.string->probe = true;
        stand.length = 0;
        stand.integer = static_cast<int64_t>(string.length);
        push(stand);
        pushBoolean(true);
        return Flow::Normal;
    }
    // Binary reads through known filters are decoded for real, since the text can resume only
    // where the filter stopped.
    if (!hex && file.file->current && !file.file->filters.empty() && file.file->unsupported.empty())
        return readThroughFilters(file, string);
    if (!file.file->filters.empty() || !file.file->unsupported.empty()) {
        // Hexadecimal digits out of a filter, or a filter the reader does not decode.
        unknownEffect();
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    std::string bytes;
    bool full = false;
    if (hex) {
        full = readHexBytes(string.length, bytes);
    } else {
        // Bytes are taken right where the scanner stands, without skipping anything.
        size_t at = scanner_.position();
        size_t available = scanner_.size() - at;
        size_t count = string.length < available ? string.length : available;
        if (!step(count / 16 + 1)) return Flow::End;
        bytes.assign(reinterpret_cast<const char*>(scanner_.text() + at), count);
        scanner_.setPosition(at + count);
        full = count == string.length;
    }
    // Writes as many bytes as were read, so the size of the string's object stays as it was.
    string.string->bytes.replace(string.offset, bytes.size(), bytes);
    // At the end of the text the result is shorter than the string that was passed in, and the
    // boolean is false.
    string.length = bytes.size();
    push(string);
    pushBoolean(full);
    return Flow::Normal;
}

// Takes one line of the program's text into the string and leaves the scanner behind its line end.
// For `ab`, CR, LF, `cd` the result is `ab` with true, and the next read starts at c.
Flow Evaluator::opReadLine(int32_t) {
    Value string = pop();
    Value file = pop();
    if (probing_ || string.type != Type::String || file.type != Type::File || !file.file->current ||
        !file.file->filters.empty() || !file.file->unsupported.empty()) {
        if (probing_) {
            probeFailed_ = true;
            return Flow::Fail;
        }
        unknownEffect();
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    const uint8_t* text = scanner_.text();
    size_t at = scanner_.position(), size = scanner_.size(), start = at;
    while (at < size && text[at] != '\n' && text[at] != '\r' && at - start <= string.length) at++;
    // The loop above looks at one byte more than the string holds, so a line that just fits is
    // told from a longer one.
    if (at - start > string.length) {
        // A line longer than the string: PostScript stops with an error.
        scanner_.setPosition(at);
        unknownEffect();
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    if (!step((at - start) / 16 + 1)) return Flow::End;
    std::string line(reinterpret_cast<const char*>(text + start), at - start);
    // Noted before the line end is passed: false means that the text ended without one.
    bool ended = at < size;
    // The line ends at CR, LF or CR LF, an empty line as any other.
    if (at < size && text[at] == '\r') at++;
    // After a CR this takes the LF of the same line end, so no empty line is seen between them.
    if (at < size && text[at] == '\n') at++;
    scanner_.setPosition(at);
    string.string->bytes.replace(string.offset, line.size(), line);
    string.length = line.size();
    push(string);
    pushBoolean(ended);
    return Flow::Normal;
}

// Gives the byte and true, or false alone at the end of the text.
Flow Evaluator::opRead(int32_t) {
    Value file = pop();
    if (probing_ || file.type != Type::File || !file.file->current || !file.file->filters.empty() ||
        !file.file->unsupported.empty()) {
        if (probing_) {
            probeFailed_ = true;
            return Flow::Fail;
        }
        unknownEffect();
        push(Value());
        return Flow::Normal;
    }
    size_t at = scanner_.position();
    if (at >= scanner_.size()) {
        pushBoolean(false);
        return Flow::Normal;
    }
    // Read from an unsigned array, so the values are 0 to 255.
    pushInteger(scanner_.text()[at]);
    scanner_.setPosition(at + 1);
    pushBoolean(true);
    return Flow::Normal;
}

// flushfile and closefile: of the program's own file they end it; of a filter, they read it to
// its end, which the reader has passed already when the filter fed the image.
Flow Evaluator::opFileEnd(int32_t) {
    Value file = pop();
    if (probing_) {
        probeFailed_ = true;
        return Flow::Fail;
    }
    // Nothing of the program can follow, and what was found up to here is judged as usual.
    if (file.type == Type::File && file.file->current && file.file->filters.empty() &&
        file.file->unsupported.empty())
        return Flow::End;
    // An unknown operand may be anything, including the program's own file, but the text is read
    // on with an unknown stack.
    if (file.type != Type::File) unknownEffect();
    return Flow::Normal;
}

// Buffers are not modelled, so only the operand goes.
Flow Evaluator::opResetFile(int32_t) {
    pop();
    return Flow::Normal;
}

Flow Evaluator::opStatus(int32_t) {
    Value file = pop();
    // Every file object counts as open, whether it has been read or not.
    if (file.type == Type::File)
        pushBoolean(true);
    else
        unknownEffect();
    return Flow::Normal;
}

// `string token`: the first token of a string, read as the program's text would be.
Flow Evaluator::opToken(int32_t) {
    Value source = pop();
    if (source.type != Type::String || source.string->probe) {
        unknownEffect();
        return Flow::Normal;
    }
    Scanner scanner(reinterpret_cast<const uint8_t*>(source.string->bytes.data()) + source.offset,
                    source.length);
    Token token;
    scanner.next(token);
    if (!step(scanner.position() / 16 + 1)) return Flow::End;
    // Nothing but white space is left: the single result is false, without a rest string.
    if (token.kind == Token::Kind::End) {
        pushBoolean(false);
        return Flow::Normal;
    }
    Value value;
    Flow flow = Flow::Normal;
    if (token.kind == Token::Kind::ProcedureBegin) {
        flow = scanProcedure(scanner, value);
    } else if (token.kind == Token::Kind::Name) {
        // Names and brackets are given back as executable names and are not run, which is up to
        // the program.
        value = makeName(token.text, true);
    } else if (token.kind == Token::Kind::Error || token.kind == Token::Kind::ProcedureEnd) {
        unknownEffect();
        return Flow::Normal;
    } else if (token.kind == Token::Kind::ArrayBegin || token.kind == Token::Kind::ArrayEnd ||
               token.kind == Token::Kind::DictionaryBegin ||
               token.kind == Token::Kind::DictionaryEnd) {
        value = makeName(token.kind == Token::Kind::ArrayBegin        ? "["
                         : token.kind == Token::Kind::ArrayEnd        ? "]"
                         : token.kind == Token::Kind::DictionaryBegin ? "<<"
                                                                      : ">>",
                         true);
    } else if (!valueOfToken(scanner, token, value, flow)) {
        return Flow::End;
    }
    if (flow != Flow::Normal) return flow;
    // The part after the token, as an interval of the same string, so that a loop can take token
    // after token without copying.
    Value rest = source;
    rest.offset += scanner.position();
    rest.length -= scanner.position();
    push(rest);
    push(value);
    pushBoolean(true);
    return Flow::Normal;
}

// The reader answers as a level 3 interpreter, the level the producers' programs test for.
Flow Evaluator::opLanguageLevel(int32_t) {
    pushInteger(3);
    return Flow::Normal;
}

// `currentfile eexec`: an encrypted font follows, to the `cleartomark` that ends it.
Flow Evaluator::opEexec(int32_t) {
    // The encrypted part cannot be run, so it is skipped by looking for the plain text word that
    // ends it.
    pop();
    const uint8_t* text = scanner_.text();
    size_t size = scanner_.size();
    const char* marker = "cleartomark";
    size_t at = scanner_.position();
    const void* found = nullptr;
    while (at < size) {
        // Jumps from one `c` to the next and compares the 11 letters of the word there; the size
        // is tested first, so the comparison stays within the text.
        found = memchr(text + at, 'c', size - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(found) - text);
        if (size - at >= 11 && memcmp(text + at, marker, 11) == 0) break;
        at++;
        // Cleared after a failed match, so that after the loop `found` is set only if the word was
        // really there.
        found = nullptr;
    }
    if (!step((at - scanner_.position()) / 64 + 1)) return Flow::End;
    counts_.unknownNames++;
    unknownEffect();
    // Goes on behind the word, or at the end of the text if it is missing. The `cleartomark`
    // itself is not run; the stack is unknown in any case.
    scanner_.setPosition(found ? at + 11 : size);
    return Flow::Normal;
}

// An operator whose result the reader does not compute is still counted as unknown, but
// leaves the rest of the stack as it was.
Flow Evaluator::opArity(int32_t arity) {
    // The parameter packs two numbers: 33 is two taken and one given, 48 three taken and none
    // given, and 17 one for one.
    counts_.unknownNames++;
    for (int32_t i = 0; i < arity / 16; i++) pop();
    for (int32_t i = 0; i < arity % 16; i++) push(Value());
    return Flow::Normal;
}

// `/CIDInit /ProcSet findresource` gives the ProcSet of the CMap operators; any other resource
// is unknown. The ProcSet may hold names the reader does not know, which stay unknown.
Flow Evaluator::opFindResource(int32_t) {
    // The category is on top and the key below it. One pair is known; for the others two operands
    // still become one unknown value.
    Value category = pop();
    Value key = pop();
    if (category.type == Type::Name && key.type == Type::Name && *category.name == "ProcSet" &&
        *key.name == "CIDInit") {
        push(cmapProcSet());
        return Flow::Normal;
    }
    counts_.unknownNames++;
    push(Value());
    return Flow::Normal;
}

Value Evaluator::cmapProcSet() {
    Value dictionary;
    // Made once and then shared, so definitions that a program puts into the ProcSet are seen the
    // next time it asks for it.
    if (cmapProcSet_ == nullptr) {
        dictionary = makeDictionary();
        if (dictionary.type != Type::Dictionary) return Value();
        dictionary.dictionary->uncertain = true;
        for (int32_t i = 0;
             i < static_cast<int32_t>(sizeof kCMapOperators / sizeof kCMapOperators[0]); i++) {
            Value op;
            op.type = Type::Operator;
            op.executable = true;
            // The index continues after `kOperators`, which is how `operatorEntry` finds the
            // second table.
            op.integer = kOperatorCount + i;
            // Written past the journal on purpose of the cache: the dictionary outlives a
            // `restore`, so its operators have to as well.
            dictionary.dictionary->entries[intern(kCMapOperators[i].name)] = op;
        }
        cmapProcSet_ = dictionary.dictionary;
    }
    dictionary.type = Type::Dictionary;
    dictionary.dictionary = cmapProcSet_;
    return dictionary;
}

// begincmap, endcmap and usecmap define names of the CMap in the current dictionary, which the
// reader does not tell.
Flow Evaluator::opCMapDefinition(int32_t pops) {
    for (int32_t i = 0; i < pops; i++) pop();
    // Names that are missing from this dictionary are doubtful from now on, while those the
    // program defined itself stay as they are.
    if (!dictionaries_.back()->system) dictionaries_.back()->uncertain = true;
    return Flow::Normal;
}

// `n begincidrange` and its like: n entries follow, which the matching end takes.
Flow Evaluator::opCMapBlock(int32_t) {
    int64_t entries = 0;
    // An unusable count is kept as -1, so the matching end gives up on the stack and does not pop
    // a wrong number.
    cmapBlockEntries_ = popInteger(entries) && entries >= 0 ? entries : -1;
    return Flow::Normal;
}

// The end of a block takes its entries, `perEntry` values each; when the reader does not know
// how many there are, or the stack holds fewer, what it leaves is unknown.
Flow Evaluator::opCMapBlockEnd(int32_t perEntry) {
    int64_t entries = cmapBlockEntries_;
    // Each announcement serves one block; an end without its own begin finds -1.
    cmapBlockEntries_ = -1;
    // Dividing the stack's size instead of multiplying the entries keeps a huge count from
    // overflowing. `2 begincidrange` with its six values passes, as 2 is not more than 6 / 3.
    if (entries < 0 || static_cast<uint64_t>(entries) > stack_.size() / perEntry) {
        unknownEffect();
        return Flow::Normal;
    }
    size_t values = static_cast<size_t>(entries) * static_cast<size_t>(perEntry);
    if (!step(values)) return Flow::End;
    for (size_t i = 0; i < values; i++) pop();
    return Flow::Normal;
}

// Takes the operands and nothing more. `opSetColor` uses it as a plain way to drop several values.
Flow Evaluator::opHarmless(int32_t pops) {
    for (int32_t i = 0; i < pops; i++) pop();
    return Flow::Normal;
}

// --- The path and the clip -----------------------------------------------------------------

// Device-space lengths closer than this are taken as equal.
constexpr double kClipTolerance = 1e-3;

// False if either number is a NaN, so a path with such a point is no rectangle.
bool closeTo(double a, double b) { return fabs(a - b) <= kClipTolerance; }

// Whether the path's points are the corners of one rectangle along the axes, each side drawn
// once (a last point back at the first is the closing side), and which rectangle.
bool pathRectangle(const PathState& path, Box& box) {
    // `closed` is not asked for, since clipping closes an open subpath by itself.
    if (path.kind != PathState::Kind::Lines) return false;
    int32_t count = path.count;
    // Four corners and a return to the first are the same shape as four corners alone.
    if (count == 5 && closeTo(path.x[4], path.x[0]) && closeTo(path.y[4], path.y[0])) count = 4;
    if (count != 4) return false;
    const double* x = path.x;
    const double* y = path.y;
    // `upright` has its first side vertical and `across` its first side horizontal. The corners
    // 0,0 10,0 10,5 0,5 fit `across`: y is equal on the first and third sides, x on the second and
    // fourth. A rectangle turned by 45 degrees fits neither.
    bool upright =
        closeTo(x[0], x[1]) && closeTo(y[1], y[2]) && closeTo(x[2], x[3]) && closeTo(y[3], y[0]);
    bool across =
        closeTo(y[0], y[1]) && closeTo(x[1], x[2]) && closeTo(y[2], y[3]) && closeTo(x[3], x[0]);
    if (!upright && !across) return false;
    // The corners may run in either direction from any start, so the bounds are taken over all
    // four.
    box.x0 = fmin(fmin(x[0], x[1]), fmin(x[2], x[3]));
    box.x1 = fmax(fmax(x[0], x[1]), fmax(x[2], x[3]));
    box.y0 = fmin(fmin(y[0], y[1]), fmin(y[2], y[3]));
    box.y1 = fmax(fmax(y[0], y[1]), fmax(y[2], y[3]));
    return isfinite(box.x0) && isfinite(box.x1) && isfinite(box.y0) && isfinite(box.y1);
}

// The full transform of a point, offset included; `opPathPoint` leaves the offset out for relative
// steps.
void devicePoint(const Matrix& m, double x, double y, double& dx, double& dy) {
    dx = m.a * x + m.c * y + m.tx;
    dy = m.b * x + m.d * y + m.ty;
}

// The rectangle x y w h of user space in device space, when the transform keeps it one.
bool userRectangle(const Matrix& m, double x, double y, double w, double h, Box& box) {
    // Goes through the four corners instead of two, because a turned or slanted transform shows
    // only there. Negative widths and heights work too, since the bounds are sorted afterwards.
    // After a quarter turn the corners fit `upright` instead of `across`.
    PathState path;
    path.kind = PathState::Kind::Lines;
    path.count = 4;
    const double xs[4] = {x, x + w, x + w, x};
    const double ys[4] = {y, y, y + h, y + h};
    for (int32_t i = 0; i < 4; i++) devicePoint(m, xs[i], ys[i], path.x[i], path.y[i]);
    return pathRectangle(path, box);
}

// Also the way out of an `Unknown` path.
Flow Evaluator::opNewPath(int32_t) {
    state().path = PathState();
    return Flow::Normal;
}

Flow Evaluator::opClosePath(int32_t) {
    // On an empty path it has nothing to close, and an unknown path stays unknown.
    PathState& path = state().path;
    if (path.kind == PathState::Kind::Lines) path.closed = true;
    return Flow::Normal;
}

// moveto, rmoveto, lineto, rlineto.
Flow Evaluator::opPathPoint(int32_t which) {
    Value yValue = pop();
    Value xValue = pop();
    PathState& path = state().path;
    bool relative = which == 1 || which == 3;
    bool line = which >= 2;
    // Once lost, a path stays lost until it is started anew; the operands have been taken all the
    // same.
    if (path.kind == PathState::Kind::Unknown) return Flow::Normal;
    // A relative step or a line needs a current point, which an empty path does not have.
    if (!isNumber(xValue) || !isNumber(yValue) || !state().ctmKnown ||
        ((relative || line) && path.kind == PathState::Kind::Empty)) {
        path.kind = PathState::Kind::Unknown;
        return Flow::Normal;
    }
    const Matrix& m = state().ctm;
    double x = numberOf(xValue), y = numberOf(yValue), dx = 0, dy = 0;
    if (relative) {
        // A relative step is a distance, so it is turned by the transform without its offset and
        // added to the last point, which is already in device space.
        dx = m.a * x + m.c * y + path.x[path.count - 1];
        dy = m.b * x + m.d * y + path.y[path.count - 1];
    } else {
        devicePoint(m, x, y, dx, dy);
    }
    if (!line && path.kind == PathState::Kind::Lines && path.count == 1 && !path.closed) {
        path.x[0] = dx;  // a moveto after a lone moveto replaces it
        path.y[0] = dy;
        return Flow::Normal;
    }
    // Only a `moveto` may begin the path; a second one after lines would begin another subpath.
    bool fresh = path.kind == PathState::Kind::Empty;
    if ((!line && !fresh) || path.closed || path.count >= kMaxPathPoints) {
        path.kind = PathState::Kind::Unknown;  // another subpath, or more than a rectangle
        return Flow::Normal;
    }
    path.kind = PathState::Kind::Lines;
    path.x[path.count] = dx;
    path.y[path.count] = dy;
    path.count++;
    return Flow::Normal;
}

// A path operator the reader does not follow: curves, and the clip's own path.
Flow Evaluator::opPathUnknown(int32_t pops) {
    // The operands are taken although their values are of no use, so the stack stays aligned.
    for (int32_t i = 0; i < pops; i++) pop();
    state().path.kind = PathState::Kind::Unknown;
    return Flow::Normal;
}

// Forgets the path and handles the operands as `opArity` does, with the packed parameter.
Flow Evaluator::opPathArity(int32_t arity) {
    state().path.kind = PathState::Kind::Unknown;
    return opArity(arity);
}

// An operator that may set the whole graphics state: the clip may be the page's again.
Flow Evaluator::opGraphicsArity(int32_t arity) {
    // The transform and colour space are left as they were. An unlimited clip claims the least: no
    // image is called cut on account of a clip that may be gone.
    state().path.kind = PathState::Kind::Unknown;
    state().clip = ClipState();
    return opArity(arity);
}

// Intersects the clip with a rectangle; a clip the reader cannot tell leaves it as it was.
void Evaluator::narrowClip(bool known, const Box& box) {
    // The true clip is then smaller than the box, or equal to it, so the box errs on the side of
    // not reporting a cut.
    if (!known) return;
    ClipState& clip = state().clip;
    if (!clip.limited) {
        clip.limited = true;
        clip.box = box;
        return;
    }
    // Rectangles that do not meet leave x0 above x1 or y0 above y1. No image fits into such a box,
    // so each image drawn under it counts as cut.
    clip.box.x0 = fmax(clip.box.x0, box.x0);
    clip.box.y0 = fmax(clip.box.y0, box.y0);
    clip.box.x1 = fmin(clip.box.x1, box.x1);
    clip.box.y1 = fmin(clip.box.y1, box.y1);
}

// clip and eoclip: one rectangle is the same under either rule. The path stays.
Flow Evaluator::opClip(int32_t) {
    Box box;
    // `box` is passed by reference, so `narrowClip` reads what `pathRectangle` has filled in,
    // whichever argument is evaluated first.
    narrowClip(pathRectangle(state().path, box), box);
    return Flow::Normal;
}

// x y w h rectclip, or an array of such numbers (one rectangle only is told); an encoded
// number string is not read. The path is cleared.
Flow Evaluator::opRectClip(int32_t) {
    // Either the height, with three more numbers below it, or one operand that holds them all.
    Value top = pop();
    double numbers[4] = {};
    bool known = state().ctmKnown;
    if (top.type == Type::Array) {
        known = known && top.length == 4;
        for (size_t i = 0; known && i < 4; i++) {
            const Value& item = top.array->items[top.offset + i];
            known = isNumber(item);
            if (known) numbers[i] = numberOf(item);
        }
    } else if (top.type == Type::String) {
        known = false;
    } else {
        known = known && isNumber(top);
        // The numbers come off as height, width, y and x, and the loop goes on to pop after an
        // unknown one, so that four operands leave the stack in any case.
        numbers[3] = known ? numberOf(top) : 0;
        for (int32_t i = 2; i >= 0; i--) {
            Value value = pop();
            known = known && isNumber(value);
            if (known) numbers[i] = numberOf(value);
        }
    }
    Box box;
    // A rectangle that the transform turns to a slant is not told, and the clip stays as it was.
    known =
        known && userRectangle(state().ctm, numbers[0], numbers[1], numbers[2], numbers[3], box);
    narrowClip(known, box);
    state().path = PathState();
    return Flow::Normal;
}

// Back to the page's whole area; clips stored by `clipsave` are kept.
Flow Evaluator::opInitClip(int32_t) {
    state().clip = ClipState();
    return Flow::Normal;
}

Flow Evaluator::opClipSave(int32_t) {
    GraphicsState& graphics = state();
    if (graphics.clipSaves.size() >= kMaxClipSaves) {
        abort("its program fills the clip stack");
        return Flow::End;
    }
    // Saves the clip alone, without the transform or colour, in a stack that belongs to the
    // current graphics state.
    graphics.clipSaves.push_back(graphics.clip);
    return Flow::Normal;
}

// A cliprestore without its clipsave leaves the clip as it is, as PostScript does.
Flow Evaluator::opClipRestore(int32_t) {
    GraphicsState& graphics = state();
    if (graphics.clipSaves.empty()) return Flow::Normal;
    graphics.clip = graphics.clipSaves.back();
    graphics.clipSaves.pop_back();
    return Flow::Normal;
}

// Whether the clip the reader knows leaves out part of the image about to be drawn: the unit
// square through the transform, every corner within the clip's rectangle.
bool Evaluator::imageCutByClip() const {
    const GraphicsState& graphics = graphics_.back();
    // With an unknown transform the corners mean nothing; `opImage` refuses such an image for its
    // placement.
    if (!graphics.clip.limited || !graphics.ctmKnown) return false;
    const Box& box = graphics.clip.box;
    // PostScript images fill the unit square of user space, so the transform alone says where they
    // stand. With a clip from 0 to 100 and a transform that scales by 612, the corner 1,0 lands at
    // 612 and the image is cut.
    const double xs[4] = {0, 1, 1, 0};
    const double ys[4] = {0, 0, 1, 1};
    for (int32_t i = 0; i < 4; i++) {
        double x = 0, y = 0;
        devicePoint(graphics.ctm, xs[i], ys[i], x, y);
        // Written as "not inside", so that a corner whose coordinates are NaN counts as outside.
        if (!(x >= box.x0 - kClipTolerance && x <= box.x1 + kClipTolerance &&
              y >= box.y0 - kClipTolerance && y <= box.y1 + kClipTolerance))
            return true;
    }
    return false;
}

// callOperator has noted the operator's name.
Flow Evaluator::opPaint(int32_t) {
    // The operators that come here take differing numbers of operands, so the stack is unknown
    // after any of them.
    unknownEffect();
    return Flow::Normal;
}

// --- The image ------------------------------------------------------------------------------

bool Evaluator::dictionaryNumber(DictionaryObject* dictionary, const char* key, Value& value) {
    // Gives whatever value the key has, of any type, and false when the key is missing; callers
    // check the type.
    auto found = dictionary->entries.find(intern(key));
    if (found == dictionary->entries.end()) return false;
    value = found->second;
    return true;
}

// Sizes and bit counts: zero, negative and real numbers are refused, and so is anything above
// 2147483647. `out` is written on success alone.
static bool positiveInt32(const Value& value, int32_t& out) {
    if (value.type != Type::Integer || value.integer <= 0 || value.integer > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value.integer);
    return true;
}

static bool validBits(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16;
}

// Shared by the many places where a parameter is an unknown value or of the wrong type.
static const char* const kComputed = "its image's parameters are computed by the program";

// Copies the current colour space into the call, the table with it, so the record stays whole when
// the program changes its colours later.
std::string Evaluator::spaceOfImage(ImageCall& call) {
    const ColourState& colour = state().colour;
    switch (colour.kind) {
        case ColourState::Kind::Grey: call.space = ColourSpace::Grey; break;
        case ColourState::Kind::Rgb: call.space = ColourSpace::Rgb; break;
        case ColourState::Kind::Cmyk: call.space = ColourSpace::Cmyk; break;
        case ColourState::Kind::Indexed:
            call.space = ColourSpace::Indexed;
            call.base = colour.base;
            call.highestIndex = colour.highestIndex;
            call.lookup.assign(colour.lookup.begin(), colour.lookup.end());
            break;
        case ColourState::Kind::Other:
            return "its image's colour space " + colour.other + " is not one the reader reads";
        case ColourState::Kind::Unknown:
            return colour.other.empty() ? "its image's colour space is computed by the program"
                                        : colour.other;
    }
    return std::string();
}

// The Decode array, kept only when it is not the default.
static std::string decodeOf(const Value& value, const ImageCall& call, int32_t components,
                            std::vector<double>& decode) {
    // Two numbers for each component: an RGB image has 6 and an Indexed one 2.
    if (value.type != Type::Array || value.length != static_cast<size_t>(components) * 2)
        return "its image's Decode array is computed by the program or of the wrong length";
    bool standard = true;
    // The default range ends at 1, or for an Indexed image at the highest sample: 255 for 8 bits
    // and 15 for 4, which makes each sample its own index.
    double high = call.space == ColourSpace::Indexed
                      ? static_cast<double>((int64_t{1} << call.bitsPerComponent) - 1)
                      : 1.0;
    for (size_t i = 0; i < value.length; i++) {
        const Value& item = value.array->items[value.offset + i];
        if (!isNumber(item)) return kComputed;
        decode.push_back(numberOf(item));
        standard = standard && numberOf(item) == (i % 2 == 0 ? 0.0 : high);
    }
    // An empty list means the default from here on, so the decoder can skip the mapping.
    if (standard) decode.clear();
    return std::string();
}

std::string Evaluator::imageFromDictionary(const Value& dictionary, bool mask, ImageCall& call,
                                           std::vector<Value>& sources) {
    DictionaryObject* d = dictionary.dictionary;
    // Any of the keys below could be among the entries that were not told.
    if (d->uncertain) return kComputed;
    Value type, width, height, bits, matrix, decode, source, multiple;
    // A key PostScript requires and the dictionary lacks stops an interpreter with an error.
    if (!d->entries.count(intern("ImageType"))) return "its image dictionary has no ImageType";
    // A value that is there but not known gets the general reason; a missing key got a reason of
    // its own above.
    if (!dictionaryNumber(d, "ImageType", type) || type.type != Type::Integer) return kComputed;
    if (type.integer != 1)
        return "its image is of type " + std::to_string(type.integer) +
               " (masked or chroma-keyed), which the reader does not read";
    for (const char* key : {"Width", "Height", "ImageMatrix", "DataSource", "Decode"})
        if (!d->entries.count(intern(key)))
            return std::string("its image dictionary has no ") + key;
    if (!mask && !d->entries.count(intern("BitsPerComponent")))
        return "its image dictionary has no BitsPerComponent";
    if (!dictionaryNumber(d, "Width", width) || !dictionaryNumber(d, "Height", height) ||
        !dictionaryNumber(d, "ImageMatrix", matrix) || !dictionaryNumber(d, "DataSource", source))
        return kComputed;
    if (!positiveInt32(width, call.width) || !positiveInt32(height, call.height)) return kComputed;
    // A mask has one bit a sample and no colours of its own, whatever the dictionary or the
    // current space say.
    if (mask) {
        call.bitsPerComponent = 1;
        call.space = ColourSpace::Grey;
    } else {
        if (!dictionaryNumber(d, "BitsPerComponent", bits) ||
            !positiveInt32(bits, call.bitsPerComponent))
            return kComputed;
        std::string problem = spaceOfImage(call);
        if (!problem.empty()) return problem;
    }
    if (!matrixOf(matrix, call.imageMatrix)) return kComputed;
    int32_t components = componentsOf(call.space);
    // Its presence was checked above, so the result need not be looked at again.
    dictionaryNumber(d, "Decode", decode);
    std::vector<double> values;
    std::string problem = decodeOf(decode, call, components, values);
    if (!problem.empty()) return problem;
    if (mask) {
        // [1 0] makes the 1s paint.
        call.maskPaintsOnes = !values.empty() && values[0] == 1.0 && values[1] == 0.0;
        // With [0 1] the list is empty and the 0s paint. Anything besides these two is not a
        // mask's Decode.
        if (!values.empty() && !call.maskPaintsOnes) return kComputed;
    } else {
        call.decode = values;
    }
    if (dictionaryNumber(d, "MultipleDataSources", multiple)) {
        if (multiple.type != Type::Boolean) return kComputed;
        // With a single component, several sources would be one source anyway, so the flag is
        // dropped and the data are read as usual.
        call.multipleSources = multiple.integer != 0 && components > 1;
    }
    if (call.multipleSources) {
        // One source for each component, in the order of the components.
        if (source.type != Type::Array || source.length != static_cast<size_t>(components))
            return kComputed;
        for (size_t i = 0; i < source.length; i++)
            sources.push_back(source.array->items[source.offset + i]);
    } else {
        sources.push_back(source);
    }
    call.form = ImageCall::Form::DictionaryImage;
    call.formText = mask ? "dictionary imagemask" : "dictionary image";
    return std::string();
}

std::string Evaluator::imageFromOperands(int32_t form, ImageCall& call,
                                         std::vector<Value>& sources) {
    // `image` and `imagemask` take either a dictionary or five operands; a dictionary on top
    // decides. `colorimage` has no dictionary form.
    if (form != kColorImageForm && peek(0).type == Type::Dictionary) {
        Value dictionary = pop();
        std::string problem =
            imageFromDictionary(dictionary, form == kImageMaskForm, call, sources);
        if (form == kImageMaskForm) call.form = ImageCall::Form::ImageMask;
        return problem;
    }
    int32_t components = 1;
    if (form == kColorImageForm) {
        // The component count is on top and the flag for several sources below it; the sources
        // themselves come next, so both are needed to know how many to take.
        Value count = pop();
        Value multiple = pop();
        if (count.type != Type::Integer || multiple.type != Type::Boolean ||
            (count.integer != 1 && count.integer != 3 && count.integer != 4)) {
            // Without the count, it is unclear how many values belong to the operator.
            unknownEffect();
            return kComputed;
        }
        components = static_cast<int32_t>(count.integer);
        call.multipleSources = multiple.integer != 0 && components > 1;
        call.space = components == 1   ? ColourSpace::Grey
                     : components == 3 ? ColourSpace::Rgb
                                       : ColourSpace::Cmyk;
        size_t count_ = call.multipleSources ? static_cast<size_t>(components) : 1;
        sources.resize(count_);
        // The last component's source is on top, so the list is filled from its end.
        for (size_t i = count_; i-- > 0;) sources[i] = pop();
        call.form = ImageCall::Form::ColorImage;
        call.formText = "colorimage";
    } else {
        sources.push_back(pop());
        call.form = form == kImageMaskForm ? ImageCall::Form::ImageMask : ImageCall::Form::Image;
        call.formText = form == kImageMaskForm ? "imagemask" : "image";
    }
    // The rest is common to the forms: width, height, bits or polarity, and matrix, taken in
    // reverse.
    Value matrix = pop();
    Value third = pop();
    Value height = pop();
    Value width = pop();
    // Checked after the pops, so that a refused image still leaves the stack as the operator
    // would.
    if (!positiveInt32(width, call.width) || !positiveInt32(height, call.height) ||
        !matrixOf(matrix, call.imageMatrix))
        return kComputed;
    if (form == kImageMaskForm) {
        // `imagemask` has a boolean where `image` has the bits: true makes the 1s paint.
        if (third.type != Type::Boolean) return kComputed;
        call.bitsPerComponent = 1;
        call.maskPaintsOnes = third.integer != 0;
    } else if (!positiveInt32(third, call.bitsPerComponent)) {
        return kComputed;
    }
    return std::string();
}

// Runs a data procedure once, reading nothing, to see what it gives each time it is called:
// the same string, or a string it fills from the file.
std::string Evaluator::probeProcedure(const Value& procedure, DataSource& source) {
    // Noted so that the trial can be undone: the real calls happen later, in the decoder.
    size_t depth = stack_.size();
    bool uncertain = stackUncertain_;
    probing_ = true;
    probeFailed_ = false;
    probeReads_.clear();
    Flow flow = runProcedure(procedure);
    probing_ = false;
    std::string problem;
    if (!abortReason_.empty()) return abortReason_;
    // A data procedure has to leave exactly one value more than it found, and one with two reads
    // in a call cannot be described by a single source.
    if (flow != Flow::Normal || probeFailed_ || stack_.size() != depth + 1 ||
        probeReads_.size() > 1) {
        problem = "its image's data are computed by the program";
    } else {
        Value result = stack_.back();
        if (result.type != Type::String) {
            problem = "its image's data are computed by the program";
        } else if (result.string->probe) {
            const ProbeRead& read = probeReads_[0];
            // The string that was read has to come back whole, at the length that was asked for,
            // from the program's file through filters that can be decoded. A length of 0 would
            // never deliver any data.
            if (static_cast<int64_t>(read.length) != result.integer || read.length == 0 ||
                !read.file->current || !read.file->unsupported.empty() || read.file->consumed ||
                !read.file->readable) {
                problem = read.file->unsupported.empty()
                              ? "its image's data are computed by the program"
                              : "its image data pass through the " + read.file->unsupported +
                                    " filter, which the reader does not decode";
            } else {
                source.kind = read.hex ? DataSource::Kind::ReadHex : DataSource::Kind::ReadString;
                source.filters = read.file->filters;
                // Tells a filter made within the procedure, which restarts at each call, from one
                // made before, which runs on from call to call.
                source.filtersEachCall = read.file->madeInProbe;
                source.bytesPerCall = static_cast<int64_t>(read.length);
            }
        } else if (probeReads_.empty()) {
            // Without a read, the procedure gives the same string each time it is called, which is
            // kept once and repeated by whoever decodes it.
            source.kind = DataSource::Kind::Literal;
            std::string bytes = stringBytes(result);
            source.literal.assign(bytes.begin(), bytes.end());
            source.literalRepeats = true;
            // Such a procedure would be called forever; PostScript takes it as the end of the
            // data.
            if (bytes.empty()) problem = "its image's data procedure gives an empty string";
        } else {
            problem = "its image's data are computed by the program";
        }
    }
    // Removes the result. If the procedure took more than it left, the stack is already shorter
    // and is not filled up again.
    stack_.resize(depth < stack_.size() ? depth : stack_.size());
    stackUncertain_ = uncertain;
    return problem;
}

// Turns an operand into a description of where the bytes come from. Files are described and not
// read; their start is filled in by `opImage`.
std::string Evaluator::sourceOf(const Value& value, DataSource& source) {
    switch (value.type) {
        case Type::String:
            source.kind = DataSource::Kind::Literal;
            source.literal.assign(
                value.string->bytes.begin() + static_cast<ptrdiff_t>(value.offset),
                value.string->bytes.begin() + static_cast<ptrdiff_t>(value.offset + value.length));
            if (value.string->probe || value.length == 0)
                return "its image's data are computed by the program";
            return std::string();
        case Type::File:
            if (!value.file->unsupported.empty())
                return "its image data pass through the " + value.file->unsupported +
                       " filter, which the reader does not decode";
            // A file that has been read from before stands somewhere that is no longer known.
            if (!value.file->readable || !value.file->current || value.file->consumed)
                return "its image's data are computed by the program";
            source.kind = DataSource::Kind::File;
            source.filters = value.file->filters;
            return std::string();
        case Type::Array:
            // An executable array is a procedure; a literal one makes no sense as a data source.
            if (value.executable) return probeProcedure(value, source);
            return kComputed;
        default: return kComputed;
    }
}

// Where the encoded data of a filter chain end in the text, by the end marker of the filter
// nearest the file or the announced length of the block that holds them.
// The end of a JPEG stream: its segments passed over by their lengths, the coded data between
// them to the next marker, up to the end-of-image marker.
static size_t endOfJpeg(const uint8_t* text, size_t start, size_t size) {
    size_t at = start;
    while (at + 1 < size) {
        // Bytes that are not 0xFF are coded data between markers and are stepped over one at a
        // time.
        if (text[at] != 0xFF) {
            at++;
            continue;
        }
        uint8_t marker = text[at + 1];
        if (marker == 0xFF) {
            at++;  // fill bytes
        } else if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
                   (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // a stuffed byte, a restart marker, the start of the image
        } else if (marker == 0xD9) {
            return at + 2;
        } else {
            if (at + 3 >= size) return size;
            // The length counts its own two bytes but not the marker: after FF E0, the bytes 00 10
            // mean 16, so `at` moves by 18 to the next marker.
            size_t length = static_cast<size_t>(text[at + 2]) << 8 | text[at + 3];
            // A length below 2 cannot be right; taking 2 keeps the walk moving forward.
            at += 2 + (length < 2 ? 2 : length);
        }
    }
    // No end marker was found, so the data are taken to reach the end of the text.
    return size;
}

std::unique_ptr<ByteSource> Evaluator::openChain(
    const std::vector<std::pair<FilterKind, FilterParameters>>& filters, size_t start,
    uint64_t limit, ByteSource*& nearest, std::string& problem) {
    // Builds the decoders from the file outward. The one returned owns those beneath it, so
    // `nearest`, a plain pointer to the one next to the file, lasts as long as the chain does. It
    // stays null for an empty filter list.
    nearest = nullptr;
    std::unique_ptr<ByteSource> source =
        makeMemorySource(scanner_.text() + start, scanner_.size() - start);
    if (source == nullptr) {
        problem = "out of memory";
        return nullptr;
    }
    for (size_t i = 0; i < filters.size(); i++) {
        // The last filter gives what its reader takes; those before it give what it asks.
        uint64_t filterLimit = i + 1 == filters.size() ? limit : uint64_t{1} << 48;
        // Takes over the source, so on failure what has been built so far is freed with it.
        std::unique_ptr<ByteSource> next = makeFilter(filters[i].first, filters[i].second,
                                                      std::move(source), filterLimit, problem);
        if (next == nullptr) return nullptr;
        if (i == 0) nearest = next.get();
        source = std::move(next);
    }
    return source;
}

// Reads a chain to its end, keeping its first `keep` bytes when `kept` is given. The steps it
// takes grow with what it gives, so a stream that inflates far meets the budget.
bool Evaluator::drainChain(ByteSource& chain, std::string* kept, size_t keep,
                           std::string& problem) {
    // A fixed buffer on the stack: the decoded bytes are mostly thrown away, since what matters is
    // how far the decoders read.
    uint8_t buffer[16384];
    for (;;) {
        // A positive number of bytes, 0 at the end, or a negative number on failure.
        int64_t got = chain.read(buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            problem = chain.problem();
            return false;
        }
        // A full buffer costs 257 steps, a charge on the decoded size and not on the encoded one.
        if (!step(static_cast<uint64_t>(got) / 64 + 1)) {
            problem = abortReason_;
            return false;
        }
        // Keeps the beginning and goes on reading after that, because the end of the encoded data
        // is wanted as well.
        if (kept && kept->size() < keep) {
            size_t take = keep - kept->size();
            if (take > static_cast<size_t>(got)) take = static_cast<size_t>(got);
            kept->append(reinterpret_cast<const char*>(buffer), take);
        }
    }
}

// `file string readstring` of a filter over the program's file, outside an image: the filter
// decodes from where the text stands, and the text resumes where the filter stopped.
Flow Evaluator::readThroughFilters(const Value& file, Value string) {
    ByteSource* nearest = nullptr;
    std::string problem, bytes;
    size_t start = scanner_.position();
    // With a file that was used before, or one that cannot be read, no chain is opened and the
    // code below falls through to the unknown result.
    std::unique_ptr<ByteSource> chain =
        file.file->consumed || !file.file->readable
            ? nullptr
            : openChain(file.file->filters, start, string.length, nearest, problem);
    bool drained = chain && drainChain(*chain, &bytes, string.length, problem);
    if (!abortReason_.empty()) return Flow::End;
    // How much of the text the first filter took, which is where the program goes on. The outer
    // filters count decoded bytes and cannot tell.
    int64_t used = drained ? nearest->inputUsed() : -1;
    // Set even when the decoding failed, since where the filter then stands is just as unclear.
    file.file->consumed = true;
    // When the end is unknown, the scanner stays put and the two results are unknown.
    if (used < 0 || static_cast<uint64_t>(used) > scanner_.size() - start) {
        unknownEffect();
        push(Value());
        push(Value());
        return Flow::Normal;
    }
    scanner_.setPosition(start + static_cast<size_t>(used));
    string.string->bytes.replace(string.offset, bytes.size(), bytes);
    bool full = bytes.size() == string.length;
    string.length = bytes.size();
    push(string);
    pushBoolean(full);
    return Flow::Normal;
}

std::string Evaluator::endOfFilteredData(const DataSource& source, size_t start, uint64_t need,
                                         size_t& end) {
    const uint8_t* text = scanner_.text();
    size_t size = scanner_.size();
    const auto& nearest = source.filters.front();
    // The position right after the next `marker`, or the end of the text if there is none.
    auto find = [&](const std::string& marker, size_t from) -> size_t {
        if (marker.empty() || from >= size) return size;
        const uint8_t* at = text + from;
        size_t left = size - from;
        while (left >= marker.size()) {
            // Looks for the first byte only where the whole marker still fits, so the comparison
            // that follows cannot read past the text.
            const void* c = memchr(at, marker[0], left - marker.size() + 1);
            if (!c) return size;
            at = static_cast<const uint8_t*>(c);
            left = size - static_cast<size_t>(at - text);
            if (memcmp(at, marker.data(), marker.size()) == 0)
                return static_cast<size_t>(at - text) + marker.size();
            at++;
            left--;
        }
        return size;
    };
    switch (nearest.first) {
        // The two text encodings end with a marker that cannot occur in their data, so they need
        // no decoding.
        case FilterKind::AsciiHex: end = find(">", start); break;
        case FilterKind::Ascii85: end = find("~>", start); break;
        case FilterKind::SubFile: {
            const FilterParameters& p = nearest.second;
            if (p.eodString.empty()) {
                // A count of 0 with no string reads to the end of the file, as Ghostscript does.
                uint64_t count = static_cast<uint64_t>(p.eodCount);
                end =
                    count != 0 && count < size - start ? start + static_cast<size_t>(count) : size;
            } else {
                // A count of 0 with a string means the data up to its first occurrence. A count of
                // 3 searches three times, each time from behind the last match.
                int64_t occurrences = p.eodCount == 0 ? 1 : p.eodCount;
                end = start;
                for (int64_t i = 0; i < occurrences && end < size; i++)
                    end = find(p.eodString, end);
            }
            break;
        }
        default: {
            // A data block that the file announces with its length settles the matter without
            // decoding anything.
            DataBlock block;
            if (scanner_.blockHolding(start, block)) {
                end = block.end;
            } else if (nearest.first == FilterKind::Dct) {
                end = endOfJpeg(text, start, size);
            } else {
                // Binary data of no announced length: decoded to their end to find it.
                ByteSource* first = nullptr;
                std::string problem;
                std::unique_ptr<ByteSource> chain =
                    openChain(source.filters, start, need, first, problem);
                bool drained = chain && drainChain(*chain, nullptr, 0, problem);
                if (!abortReason_.empty()) return abortReason_;
                // The first filter's count again, because the end is wanted in bytes of the text.
                // A count past the text is treated like a failure.
                int64_t used = drained ? first->inputUsed() : -1;
                if (used < 0 || static_cast<uint64_t>(used) > size - start)
                    return "the reader cannot tell where its image data end" +
                           (problem.empty() ? std::string() : ": " + problem);
                end = start + static_cast<size_t>(used);
            }
        }
    }
    // Charged for the length of the data, whichever way their end was found.
    return step((end - start) / 64 + 1) ? std::string() : abortReason_;
}

// Procedures that make their filters anew at each call read a stream of their own each time,
// in turns when there is one a component: the data end where the last call's stream ends.
std::string Evaluator::endOfStreamsEachCall(const ImageCall& call, uint64_t total, size_t start,
                                            size_t& end) {
    std::vector<uint64_t> calls;
    for (const DataSource& source : call.sources) {
        // Binary reads with a positive length through at least one filter made at each call are
        // followed; a mix with other kinds of source is not.
        if (!source.filtersEachCall || source.kind != DataSource::Kind::ReadString ||
            source.bytesPerCall <= 0 || source.filters.empty())
            return "its image's data sources read the file in a way only an interpreter can "
                   "tell apart";
        // `total` bytes for each source, rounded up to whole calls: 1000 bytes at 300 a call take
        // 4 calls.
        uint64_t each = static_cast<uint64_t>(source.bytesPerCall);
        calls.push_back((total + each - 1) / each);
    }
    end = start;
    // The first source's filter stands for the others when it is decided whether an announced
    // block can hold the data.
    FilterKind nearest = call.sources[0].filters.front().first;
    DataBlock block;
    if (nearest != FilterKind::AsciiHex && nearest != FilterKind::Ascii85 &&
        nearest != FilterKind::SubFile && scanner_.blockHolding(start, block)) {
        end = block.end;
        return std::string();
    }
    // One call of each source in turn, the way an interpreter asks them: for three sources the
    // streams lie in the file as red, green, blue, red and so on. Each search starts where the
    // last one ended.
    for (uint64_t round = 0; end < scanner_.size(); round++) {
        bool called = false;
        for (size_t i = 0; i < call.sources.size() && end < scanner_.size(); i++) {
            // Sources with longer strings need fewer calls and drop out earlier.
            if (round >= calls[i]) continue;
            called = true;
            const DataSource& source = call.sources[i];
            std::string problem =
                endOfFilteredData(source, end, static_cast<uint64_t>(source.bytesPerCall), end);
            if (!problem.empty()) return problem;
        }
        if (!called) break;
    }
    return std::string();
}

std::string Evaluator::findDataEnd(const ImageCall& call, size_t start, size_t& end) {
    int32_t components = componentsOf(call.space);
    // With several sources each one carries a single component, so `total` is what one source
    // gives and not the whole image.
    int64_t samplesPerRow = int64_t{call.width} * (call.multipleSources ? 1 : components);
    uint64_t total = 0;
    if (!imageBytes(samplesPerRow, call.bitsPerComponent, call.height, total))
        return "its image is too large";
    end = start;
    // One such source is enough to choose this path, which then checks that the others are alike.
    for (const DataSource& source : call.sources)
        if (source.filtersEachCall) return endOfStreamsEachCall(call, total, start, end);
    for (const DataSource& source : call.sources) {
        // Strings lie in memory and take nothing from the text.
        if (source.kind == DataSource::Kind::Literal) continue;
        if (!source.filters.empty()) {
            // Two procedures reading one filter in turns would share its decoded bytes, and where
            // each of them stands cannot be told from the text.
            if (call.sources.size() > 1)
                return "several of its image's sources read one filtered file";
            uint64_t need = total;
            if (source.kind == DataSource::Kind::ReadString) {
                uint64_t each = static_cast<uint64_t>(source.bytesPerCall);
                // The procedure is called until the image is full and takes whole strings: with
                // 1000 bytes needed and 300 a call it reads 1200, and the filter has to be
                // followed that far.
                need = (total + each - 1) / each * each;
            } else if (source.kind == DataSource::Kind::ReadHex) {
                need = uint64_t{1} << 48;  // digits and the white space between them
            }
            return endOfFilteredData(source, start, need, end);
        }
        if (source.kind == DataSource::Kind::File) {
            if (call.sources.size() > 1) return "several of its image's sources read one file";
            // An unfiltered file gives exactly the image's bytes. When the text is shorter, the
            // end of the text is used, and the missing data are left for the decoder to report.
            end = total < scanner_.size() - start ? start + static_cast<size_t>(total)
                                                  : scanner_.size();
            return std::string();
        }
        // A procedure called until it has given the image's bytes, whole strings each time.
        uint64_t calls = (total + static_cast<uint64_t>(source.bytesPerCall) - 1) /
                         static_cast<uint64_t>(source.bytesPerCall);
        // For several procedures `end` moves on with each source, so the sum over the sources is
        // the whole length, whatever the order of the calls.
        uint64_t bytes = calls * static_cast<uint64_t>(source.bytesPerCall);
        if (source.kind == DataSource::Kind::ReadString) {
            end =
                bytes < scanner_.size() - end ? end + static_cast<size_t>(bytes) : scanner_.size();
        } else {
            // Counting digits only; the bytes themselves are the decoder's. A byte is at most
            // one digit, so a block as long as the digits still wanted never passes the last
            // one; the blocks shrink as fast as the data are digits (a few blocks for lines of
            // digits).
            const uint8_t* text = scanner_.text();
            size_t at = end, size = scanner_.size();
            uint64_t digits = 0;
            // Two digits a byte, and held at the largest number if that would overflow.
            uint64_t wanted = saturatingMultiply(bytes, 2);
            while (digits < wanted && at < size) {
                size_t block =
                    wanted - digits < size - at ? static_cast<size_t>(wanted - digits) : size - at;
                // For 4 digits in `1A`, line feed, `2B` the first block is 4 bytes and holds 3
                // digits; the next is 1 byte and holds the last. The position then lies right
                // behind the final digit.
                digits += countHexDigits(text + at, block);
                at += block;
            }
            if (!step((at - end) / 64 + 1)) return abortReason_;
            end = at;
        }
    }
    return std::string();
}

// Reads the operands, describes the sources, finds the end of the data and moves the scanner
// there. An image that cannot be read is still counted, because its presence alone can change the
// verdict.
Flow Evaluator::opImage(int32_t form) {
    // A data procedure cannot draw.
    if (probing_) {
        probeFailed_ = true;
        return Flow::Fail;
    }
    // Raised before anything can fail, so a broken second image still counts as a second image.
    images_++;
    ImageCall call;
    std::vector<Value> operands;
    // Takes the operands and leaves the sources as plain values. They are examined later, once the
    // bits and the placement have been accepted.
    std::string problem = imageFromOperands(form, call, operands);
    if (problem.empty() && !validBits(call.bitsPerComponent))
        problem = "its image has " + std::to_string(call.bitsPerComponent) +
                  " bits a sample, which PostScript does not draw";
    if (problem.empty() && !state().ctmKnown)
        problem = "its image's placement is computed by the program";
    // Tested for each image, so a strip that is cut spoils the picture made of the strips.
    if (imageCutByClip()) imageClipped_ = true;
    call.transform = state().ctm;
    // Where the scanner stands after the operator, which is where the data begin. Trying the
    // procedures below does not move it.
    size_t start = scanner_.position();
    for (size_t i = 0; i < operands.size() && problem.empty(); i++) {
        DataSource source;
        problem = sourceOf(operands[i], source);
        // All sources start here. For procedures that read in turns, the decoder has to work out
        // the order from the calls.
        source.fileOffset = textOffset_ + start;
        call.sources.push_back(source);
    }
    if (!abortReason_.empty()) return Flow::End;
    // Ends before the search for the end of the data, which may be costly and which such a caller
    // does not need. A problem is kept and reported by `run`.
    if (firstImageOnly_ && images_ == 1) {
        stoppedAtImage_ = true;
        imageProblem_ = problem;
        call_ = call;
        return Flow::End;
    }
    size_t end = start;
    // A problem with the call also means that the end of its data cannot be searched for.
    std::string ending = problem.empty() ? findDataEnd(call, start, end) : problem;
    if (!abortReason_.empty()) return Flow::End;
    if (images_ == 1) {
        // Later images do not touch this: `run` reports on the first one, or on the merged call.
        imageProblem_ = problem.empty() ? ending : problem;
        call_ = call;
    }
    // From the second image on, every one is kept, the first with them, to merge strips.
    if (ending.empty() && images_ > 1 && static_cast<size_t>(images_) <= kMaxStripCalls) {
        // The first image is added late, because most files have no second and would pay for a
        // copy they do not need. Had its own data not ended properly, the evaluation would have
        // stopped there.
        if (calls_.empty()) {
            if (!allocate(recordBytes(call_))) return Flow::End;
            calls_.push_back(call_);
        }
        // A record holds tables and literal data, so it is charged by its size before it is
        // copied.
        if (!allocate(recordBytes(call))) return Flow::End;
        calls_.push_back(call);
    }
    if (!ending.empty()) {
        // Where the page resumes is not known: nothing after it can be read.
        if (images_ > 1) imageCounted_ = false;
        return Flow::End;
    }
    // The next token is read from behind the data. Without this the samples would be read as
    // program text.
    scanner_.setPosition(end);
    return Flow::Normal;
}

}  // namespace

// Creates an evaluator for one text and drops it with all its objects afterwards. Running out of
// memory is turned into a reason like any other, so no exception for it leaves here.
std::string evaluateForImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call,
                             EvaluationCounts& counts, bool firstImageOnly) {
    try {
        // A null `text` is run as a program of no bytes, whatever `size` says.
        Evaluator evaluator(text ? text : reinterpret_cast<const uint8_t*>(""), text ? size : 0,
                            textOffset, firstImageOnly);
        return evaluator.run(call, counts);
    } catch (const std::bad_alloc&) {
        // The allowance keeps the evaluation's memory proportional to the text; the system may
        // still have less.
        return "out of memory";
    }
}

}  // namespace epsraster
