// A game host as a Windows game builds one: compiled with MSVC's C++ ABI
// (clang for i686-pc-windows-msvc or x86_64-pc-windows-msvc, linked by
// lld-link), with no C runtime and no Lua. It implements the host interface
// (include/quillfen/host.h) over a small value model of its own, loads the
// module gm_quillfen.dll (built by mingw-w64 g++) beside the simulated
// client, and checks what a real game would depend on:
//
//   msvc_host --scenario FILE --rows PLACE NAME TAKES GIVES...
//                        with the simulated client's world loaded from
//                        FILE through its plain C interface (the demo
//                        world's file: the calls below expect its values),
//                        and given the module's function rows (four words
//                        each, as function_rows_list prints them), start
//                        the module in two states, check what it
//                        registered, call every function and method with
//                        good and bad arguments (errors are longjmps through
//                        the module's frames, some calls come from a second
//                        thread of the state), pump the demo world's frames
//                        in both states, close the module and check that
//                        every owned reference came back and no lent one was
//                        released. Each event is printed as "event FRAME
//                        NAME VALUE", for a comparison with the reference
//                        host; the last line is "msvc host: N checks, M
//                        failed", and the status 0 only when none failed.
//   msvc_host --version N   a host that answers interface version N: the
//                        module must print one line and call nothing else
//   msvc_host --by-value PROBE.dll   a host whose interface answers a class
//                        by value, and a mingw-built probe that calls it:
//                        prints "by-value declaration: right answers", or
//                        "... wrong this", or "... crashed"
//
// A crash of any kind prints "crashed (exception 0x...)" and ends with
// status 3.
#include <stddef.h>
#include <stdint.h>

#include <quillfen/host.h>

// ---- Windows, without a C runtime --------------------------------------------

extern "C" {
// These declarations stand in for the Windows headers. The __stdcall must match the system
// libraries, because on 32-bit x86 the called function removes its own arguments and a mismatch
// would leave the stack pointer wrong after the call.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
// The noreturn lets fatal() and crashed() end here without answering a value of their own.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned status);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* library, const char* name);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void* __stdcall SetUnhandledExceptionFilter(void* filter);

// What the compiler may call by itself in a program without a C runtime.
int _fltused = 0;
// MSVC's ABI puts this function's address into the vtable slots of pure virtual functions, so the
// link needs it even though no code here calls it.
int __cdecl _purecall();
// The compiler may turn struct copies and zeroed arrays into calls of these two, even where the
// source names neither. Their definitions are near the end, outside the namespace, because the
// linker looks for the plain C names.
void* __cdecl memset(void* to, int byte, size_t n);
void* __cdecl memcpy(void* to, const void* from, size_t n);
}

// Placement new, written out because <new> is not included. It only hands back the place, so that
// make() can run a constructor on arena memory.
void* operator new(size_t, void* place) noexcept { return place; }

namespace {

using quillfen::HostFunction;
using quillfen::HostRef;
using quillfen::LuaThread;

// The text must not be null and must end in NUL; there is no bound on the search.
size_t length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// The lengths are compared first, so texts with a NUL inside are compared in full and neither is
// read past its end.
bool same(const char* a, size_t an, const char* b, size_t bn) {
    if (an != bn) return false;
    for (size_t i = 0; i < an; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
bool same(const char* a, const char* b) { return same(a, length(a), b, length(b)); }
// Tries each start in turn. The test is written i + m <= n because n - m would wrap round for a
// part longer than the text: with n 5 and m 7 the loop does not run at all. An empty part is found
// at once.
bool contains(const char* text, const char* part) {
    const size_t n = length(text), m = length(part);
    for (size_t i = 0; i + m <= n; ++i)
        if (same(text + i, m, part, m)) return true;
    return false;
}
bool startsWith(const char* text, const char* start) {
    const size_t n = length(start);
    // The length test must come first, as same() is told that both sides have n characters and
    // would otherwise read beyond a shorter text.
    return length(text) >= n && same(text, n, start, n);
}

// The decimal text of an integer, and its length.
struct Decimal {
    // Exactly enough for the longest case, "-2147483648": 11 characters and the NUL.
    char text[12];
    size_t length;
};
// Collects the digits lowest first, then copies them in reverse. For -305 the magnitude 305 gives
// '5', '0', '3', and the text becomes "-305".
Decimal decimal(int32_t value) {
    char digits[12];
    int k = 0;
    // Negated as unsigned, because -value overflows for the smallest integer; here -2147483648
    // gives the magnitude 2147483648.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    // The body runs at least once, so that 0 gives "0" and not an empty text.
    do {
        digits[k++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    Decimal d;
    size_t n = 0;
    if (value < 0) d.text[n++] = '-';
    while (k > 0) d.text[n++] = digits[--k];
    d.text[n] = '\0';
    d.length = n;
    return d;
}

// A line of output, written at end().
class Line {
public:
    // Text beyond 598 characters is dropped silently. The two bytes held back mean that end() can
    // add its newline without a test of its own.
    Line& operator<<(const char* text) {
        while (*text != '\0' && n_ < sizeof text_ - 2) text_[n_++] = *text++;
        return *this;
    }
    // The temporary Decimal lives until the end of the full expression, so its text is still there
    // while it is copied.
    Line& operator<<(int32_t value) { return *this << decimal(value).text; }
    void end() {
        // No NUL is added, since WriteFile is given the length. Setting n_ back to 0 afterwards
        // lets the same Line be used again.
        text_[n_++] = '\n';
        unsigned long written = 0;
        WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text_, static_cast<unsigned long>(n_), &written, nullptr);
        n_ = 0;
    }

private:
    // Left uninitialised; only the first n_ characters mean anything.
    char text_[600];
    size_t n_ = 0;
};

// Ends the process with status 4, apart from 1 for failed checks, 2 for a wrong command line and 3
// for a crash. As it does not return, callers may use it where a value would otherwise be due.
[[noreturn]] void fatal(const char* what, const char* detail = "") {
    (Line() << "msvc host: fatal: " << what << detail).end();
    ExitProcess(4);
}

// EXCEPTION_POINTERS: the record first; in the record, the code first and
// the address after the flags and the inner record.
long __stdcall crashed(void** pointers) {
    // Reads the structures by offset, as their declarations are not included. The exception code
    // is the first 32 bits of the record.
    const char* record = static_cast<const char*>(pointers[0]);
    const uint32_t code = *reinterpret_cast<const uint32_t*>(record);
    // Two 4-byte fields and one pointer come before the address, which puts it at offset 12 in a
    // 32-bit process and at 16 in a 64-bit one.
    const uintptr_t address = *reinterpret_cast<const uintptr_t*>(record + 4 + 4 + sizeof(void*));
    char hex[11] = "0x00000000";
    char at[19] = "0x0000000000000000";
    // The lowest four bits go to the last place: i = 0 writes hex[9] and i = 7 writes hex[2], just
    // after "0x".
    for (int i = 0; i < 8; ++i) hex[9 - i] = "0123456789abcdef"[(code >> (4 * i)) & 0xF];
    // The address is widened to 64 bits first, since shifting a 32-bit value by 32 or more is
    // undefined. In a 32-bit process the upper eight digits therefore come out as 0.
    for (int i = 0; i < 16; ++i) at[17 - i] = "0123456789abcdef"[(uint64_t(address) >> (4 * i)) & 0xF];
    (Line() << "crashed (exception " << hex << " at " << at << ")").end();
    ExitProcess(3);
}

// ---- memory: one arena, never given back -------------------------------------

alignas(16) unsigned char g_arena[32u << 20];
// Stays a multiple of 16, because allocate() adds only rounded sizes. Together with the arena's
// own alignment this makes each block 16-byte aligned.
size_t g_arenaUsed = 0;

// Hands out the next zeroed block, or ends the program when the arena is full, so callers need no
// null test. A size of 0 does not move the mark, and the next block would then have the same
// address.
void* allocate(size_t size) {
    // Rounds up to a multiple of 16: 1 becomes 16, 16 stays 16 and 17 becomes 32.
    size = (size + 15) & ~size_t(15);
    // Compared with the room that is left, not by adding size to the used part, so that sum cannot
    // overflow.
    if (size > sizeof g_arena - g_arenaUsed) fatal("the arena is full");
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += size;
    // Callers count on the zeros: makeText() gets its final NUL from them, and Table::set() its
    // unused entries.
    return memset(p, 0, size);
}

template <typename T>
T* make() {
    // The parentheses value-initialise, so plain structs such as Userdata start with null members.
    // No destructor is ever run for these objects.
    return new (allocate(sizeof(T))) T();
}

// ---- non-local exits: a longjmp of our own -----------------------------------
// A Lua error of this host is a longjmp to the innermost protected call: the
// registers the callee keeps and the stack pointer are put back, nothing in
// between is unwound, as PUC Lua built as C does.

struct JumpBuffer {
    // 256 bytes, of which the x64 code uses 240: ten 8-byte words up to offset 80, then ten
    // 16-byte xmm registers. The alignment is required, since movdqa faults on an address that is
    // not a multiple of 16.
    alignas(16) uint64_t words[32];
};

// Answers 0 when called and 1 when qf_longjmp comes back to it. The attribute tells the compiler
// about the second return, so that it does not keep values in places that the code in between may
// have reused.
extern "C" __attribute__((returns_twice)) int qf_setjmp(JumpBuffer* buffer);
// The function that called qf_setjmp must still be running, because its stack frame is taken up
// again as it stands. Destructors of the frames in between do not run.
extern "C" [[noreturn]] void qf_longjmp(JumpBuffer* buffer);

#if defined(_M_IX86)
// cdecl: the buffer at 4(%esp). Kept: ebx, esi, edi, ebp, esp, the return
// address and the SEH chain's head.
asm(R"(
    .text
    .globl _qf_setjmp
_qf_setjmp:
    movl 4(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 8(%eax)
    movl %edi, 16(%eax)
    movl %ebp, 24(%eax)
    leal 4(%esp), %ecx
    movl %ecx, 32(%eax)
    movl (%esp), %ecx
    movl %ecx, 40(%eax)
    movl %fs:0, %ecx
    movl %ecx, 48(%eax)
    xorl %eax, %eax
    ret
    .globl _qf_longjmp
_qf_longjmp:
    movl 4(%esp), %edx
    movl 48(%edx), %ecx
    movl %ecx, %fs:0
    movl 0(%edx), %ebx
    movl 8(%edx), %esi
    movl 16(%edx), %edi
    movl 24(%edx), %ebp
    movl 32(%edx), %esp
    movl $1, %eax
    jmpl *40(%edx)
)");
#else
// The Windows x64 convention: the buffer in rcx. Kept: rbx, rbp, rdi, rsi,
// r12 to r15, rsp, the return address and xmm6 to xmm15.
asm(R"(
    .text
    .globl qf_setjmp
qf_setjmp:
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %rdi, 16(%rcx)
    movq %rsi, 24(%rcx)
    movq %r12, 32(%rcx)
    movq %r13, 40(%rcx)
    movq %r14, 48(%rcx)
    movq %r15, 56(%rcx)
    leaq 8(%rsp), %rdx
    movq %rdx, 64(%rcx)
    movq (%rsp), %rdx
    movq %rdx, 72(%rcx)
    movdqa %xmm6, 80(%rcx)
    movdqa %xmm7, 96(%rcx)
    movdqa %xmm8, 112(%rcx)
    movdqa %xmm9, 128(%rcx)
    movdqa %xmm10, 144(%rcx)
    movdqa %xmm11, 160(%rcx)
    movdqa %xmm12, 176(%rcx)
    movdqa %xmm13, 192(%rcx)
    movdqa %xmm14, 208(%rcx)
    movdqa %xmm15, 224(%rcx)
    xorl %eax, %eax
    ret
    .globl qf_longjmp
qf_longjmp:
    movq 0(%rcx), %rbx
    movq 8(%rcx), %rbp
    movq 16(%rcx), %rdi
    movq 24(%rcx), %rsi
    movq 32(%rcx), %r12
    movq 40(%rcx), %r13
    movq 48(%rcx), %r14
    movq 56(%rcx), %r15
    movdqa 80(%rcx), %xmm6
    movdqa 96(%rcx), %xmm7
    movdqa 112(%rcx), %xmm8
    movdqa 128(%rcx), %xmm9
    movdqa 144(%rcx), %xmm10
    movdqa 160(%rcx), %xmm11
    movdqa 176(%rcx), %xmm12
    movdqa 192(%rcx), %xmm13
    movdqa 208(%rcx), %xmm14
    movdqa 224(%rcx), %xmm15
    movq 64(%rcx), %rsp
    movl $1, %eax
    jmpq *72(%rcx)
)");
#endif

// ---- checks -------------------------------------------------------------------

int g_checks = 0;
// Any failure turns the exit status to 1, though the run goes on to its end.
int g_failed = 0;

// Counts each check but prints only the failed ones, and returns either way. A caller that needs
// the checked thing afterwards, such as a class entry that may be null, has to test it again
// itself.
void check(bool ok, const char* what, const char* detail = "", const char* more = "") {
    ++g_checks;
    if (ok) return;
    ++g_failed;
    (Line() << "FAILED: " << what << " " << detail << " " << more).end();
}

// ---- values --------------------------------------------------------------------

enum class Type : uint8_t { None, Nil, Boolean, Number, String, Table, Function, Userdata };

// These names are part of the error texts that kWrongArguments expects, such as "got no value" for
// an argument beyond the last one.
const char* typeName(Type t) {
    switch (t) {
    case Type::None: return "no value";
    case Type::Nil: return "nil";
    case Type::Boolean: return "boolean";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Table: return "table";
    case Type::Function: return "function";
    case Type::Userdata: return "userdata";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Holds its length besides the NUL, so a text may contain NULs. Values share a Text by pointer,
// and none is changed once makeText() has filled it.
struct Text {
    size_t length;
    const char* chars;  // NUL-terminated
};

struct Table;
struct Userdata {
    // A userdata's class is the identity of this table: checkType() compares the pointer with the
    // metatable bound to the type id. It is null for the "foreign" argument, which therefore
    // matches no class.
    Table* meta;
    size_t size;
    void* memory;  // 16-byte aligned
};

// A tag with one member for each kind of value; only the member that fits `type` counts. A copy is
// shallow, so two Values can share one Table or Userdata, as in Lua.
struct Value {
    Type type = Type::Nil;
    bool boolean = false;
    double number = 0;
    const Text* text = nullptr;
    Table* table = nullptr;
    HostFunction function = nullptr;
    Userdata* userdata = nullptr;

    // Counts a missing value as nil too, which is how hookCall() judges a hook's answer.
    bool isNil() const { return type == Type::Nil || type == Type::None; }
};

const Text* makeText(const char* chars, size_t n) {
    // One byte more than the text; allocate() has zeroed it, so it is already the closing NUL.
    char* copy = static_cast<char*>(allocate(n + 1));
    memcpy(copy, chars, n);
    Text* t = make<Text>();
    t->length = n;
    t->chars = copy;
    return t;
}

Value nilValue() { return Value(); }
Value boolValue(bool b) {
    Value v;
    v.type = Type::Boolean;
    v.boolean = b;
    return v;
}
Value numberValue(double x) {
    Value v;
    v.type = Type::Number;
    v.number = x;
    return v;
}
// Copies the characters, so the caller may pass a buffer that is about to go away, as getString()
// does with its Decimal.
Value textValue(const char* chars, size_t n) {
    Value v;
    v.type = Type::String;
    v.text = makeText(chars, n);
    return v;
}
Value textValue(const char* chars) { return textValue(chars, length(chars)); }
Value functionValue(HostFunction f) {
    Value v;
    v.type = Type::Function;
    v.function = f;
    return v;
}

// A table of string keys, searched in order.
struct Table {
    struct Entry {
        const Text* key;
        Value value;
    };
    // Only the first `count` entries are in use; the rest of the block up to `capacity` is zeroed
    // memory.
    Entry* entries = nullptr;
    int count = 0;
    int capacity = 0;

    // The pointer goes into `entries` and becomes stale once set() moves the entries to a larger
    // block. get() answers a copy for callers that keep the value longer.
    const Value* find(const char* key, size_t n) const {
        for (int i = 0; i < count; ++i)
            if (same(entries[i].key->chars, entries[i].key->length, key, n)) return &entries[i].value;
        return nullptr;
    }
    Value get(const char* key) const {
        const Value* v = find(key, length(key));
        return v != nullptr ? *v : nilValue();
    }
    // Replaces the value of a key that is there, else appends. Unlike Lua, setting nil does not
    // remove an entry, and it would still be counted. checkRegistration() relies on `count` being
    // the number of distinct keys.
    void set(const char* key, const Value& value) {
        const size_t n = length(key);
        for (int i = 0; i < count; ++i)
            if (same(entries[i].key->chars, entries[i].key->length, key, n)) {
                entries[i].value = value;
                return;
            }
        if (count == capacity) {
            // Room grows 8, 16, 32 and so on. The quillfen table's eleven functions make it grow
            // once, from 8 to 16; the old block simply stays behind in the arena.
            const int grown = capacity == 0 ? 8 : capacity * 2;
            Entry* more = static_cast<Entry*>(allocate(sizeof(Entry) * size_t(grown)));
            for (int i = 0; i < count; ++i) more[i] = entries[i];
            entries = more;
            capacity = grown;
        }
        // The key is copied, so the caller's name need not outlive the call.
        entries[count].key = makeText(key, n);
        entries[count].value = value;
        ++count;
    }
};

Value tableValue(Table* t) {
    Value v;
    v.type = Type::Table;
    v.table = t;
    return v;
}

// ---- the host: one Lua-like state ------------------------------------------------

class TestState;

class Manager final : public quillfen::HostModuleManager {
public:
    TestState* states[4] = {};
    int calls = 0;
    quillfen::LuaHost* luaHostFor(void* stateHandle) override;
    quillfen::LuaHost* luaHostOfThread(LuaThread* state) override;
};
Manager* g_manager = nullptr;

constexpr uint32_t kStateMark = 0x51465354;  // "QFST": `this` is a TestState
// Both this and kRefs size arrays held inside each TestState, 5120 Values in all. That is why
// newState() makes the states in the arena and not on the thread's stack.
constexpr int kStack = 1024;
constexpr int kRefs = 4096;

// One class the module has bound: the metatable, the id that checkType() looks it up by, and the
// one lent reference that each metaTable() call for that id answers.
struct ClassEntry {
    int32_t typeId;
    const char* name;
    Table* table;
    HostRef ref;
};

class TestState final : public quillfen::LuaHost, public quillfen::HostEntry {
public:
    uint32_t mark = kStateMark;
    const char* label = "";
    int32_t version = quillfen::kHostInterfaceVersion;
    // The state's threads, as host functions receive them.
    char mainThread = 0;
    char otherThread = 0;
    LuaThread* current = nullptr;

    Table* globals = nullptr;
    // Grows upwards: `top` is the first free place, and a running function sees the places from
    // `base` to top - 1 as its values.
    Value stack[kStack];
    int top = 0;
    int base = 0;  // the running host function's first argument

    Value refs[kRefs];
    uint8_t refKind[kRefs] = {};  // 0 free, 1 owned, 2 lent
    // One past the highest reference handed out so far. It does not shrink on a release, so a
    // value of 1 proves that no reference was ever made.
    int refsUsed = 1;             // 0 is no reference
    // Raised by newRef() for owned references and lowered by refRelease(); it must be back at 0
    // after gmod_close.
    int ownedOut = 0;
    // Attempts to release a lent reference. These are refused and counted, as are uses of numbers
    // that name no reference, and checkReferences() reports both at the end.
    int lentReleased = 0;
    int badReferences = 0;
    int managerCalls = 0;

    ClassEntry classes[8] = {};
    int classCount = 0;
    // One entry for each distinct text, so that asking again for the same text gives the same
    // reference and no second copy.
    struct Constant {
        const Text* text;
        HostRef ref;
    };
    Constant constants[64] = {};
    int constantCount = 0;

    // hook.Add's entries, in order.
    struct Hook {
        const Text* event;
        const Text* id;
        Value fn;
    };
    // A full run uses 17 of these: the module's Think hook, then two for each of the eight events.
    Hook hooks[64] = {};
    int hookCount = 0;
    // A hook function receives only the values after gm, so recordEvent() takes the event's name
    // from here.
    const char* runningEvent = "";

    // Protected calls: the innermost one's buffer; the last error.
    JumpBuffer* handler = nullptr;
    // Text of the latest error, cut at 399 characters. It is not cleared by a later success, so it
    // tells something only when a protected call has just failed.
    char error[400] = "";
    int errors = 0;
    // All messages joined, cut at 1999 characters; consoleLines counts the calls and is not
    // affected by the cut.
    char console[2000] = "";
    size_t consoleLength = 0;
    int consoleLines = 0;

    void init(const char* name);

    // If the two compilers disagreed on how `this` is passed or adjusted, `mark` would be read
    // from the wrong address and would hardly match. Stopping here gives a clear message before
    // any other member is used.
    void self() const {
        if (mark != kStateMark) fatal("a LuaHost function was called with a wrong this");
    }

    // -- the stack
    Value& slot(int index) {
        static Value none;
        // Reset on each call because the answer is a writable reference to one shared object. Two
        // absent slots therefore refer to the same Value.
        none = Value();
        none.type = Type::None;
        // A positive index counts from `base`, a negative one back from `top`. With base 5 and top
        // 8, slot(1) is place 5, slot(-1) is place 7, and slot(4) would be place 8, which holds no
        // value.
        const int at = index > 0 ? base + index - 1 : top + index;
        if (index == 0 || at < base || at >= top) return none;
        return stack[at];
    }
    void push(const Value& v) {
        if (top >= kStack) fatal("the stack is full");
        stack[top++] = v;
    }
    // Does not test for an empty stack, so the caller must know that a value is there. The old
    // copy stays above `top` until something overwrites it.
    Value pop() { return stack[--top]; }

    // -- errors
    [[noreturn]] void raise(const char* a, const char* b = "", const char* c = "", const char* d = "",
                            const char* e = "") {
        // Joins the parts into `error` before the jump, because the parts may point into frames
        // that the jump abandons.
        size_t n = 0;
        const char* const parts[] = {a, b, c, d, e};
        for (const char* part : parts)
            for (const char* p = part; *p != '\0' && n < sizeof error - 1; ++p) error[n++] = *p;
        error[n] = '\0';
        // Without a protected call there is no frame to jump to, so the program ends here with the
        // message.
        if (handler == nullptr) fatal("an error outside a protected call: ", error);
        qf_longjmp(handler);
    }
    // With index 2, "number expected, got " and "no value" the error reads "bad argument #2
    // (number expected, got no value)", which is the form that kWrongArguments compares.
    [[noreturn]] void argumentError(int index, const char* a, const char* b = "", const char* c = "",
                                    const char* d = "") {
        raise("bad argument #", decimal(index).text, " (", joined(a, b, c, d), ")");
    }
    // raise() takes five parts and the frame of an argument error uses four of them, so the detail
    // has to be one text. The static buffer holds until the next call, long enough for raise() to
    // copy it.
    const char* joined(const char* a, const char* b, const char* c, const char* d) {
        static char text[300];
        size_t n = 0;
        const char* const parts[] = {a, b, c, d};
        for (const char* part : parts)
            for (const char* p = part; *p != '\0' && n < sizeof text - 1; ++p) text[n++] = *p;
        text[n] = '\0';
        return text;
    }

    // -- calls, as Lua makes them. callAt runs the function at `at` with the
    // values above it as its arguments; its results replace them.
    void callAt(int at, int nresults) {
        const Value fn = stack[at];
        if (fn.type != Type::Function) raise("attempt to call a ", typeName(fn.type), " value");
        const int savedBase = base;
        base = at + 1;
        const int n = fn.function(current);
        if (n < 0 || n > top - base) fatal("a host function answered more values than it pushed");
        const int first = top - n;
        base = savedBase;
        for (int i = 0; i < nresults; ++i) stack[at + i] = i < n ? stack[first + i] : nilValue();
        top = at + (nresults < 0 ? 0 : nresults);
        if (nresults < 0) {  // all of them
            for (int i = 0; i < n; ++i) stack[at + i] = stack[first + i];
            top = at + n;
        }
    }
    // Protected: an error is counted, kept in `error`, and nresults nils
    // stand for the results. Answers whether it ran.
    bool protectedCall(int nargs, int nresults) {
        const int at = top - nargs - 1;
        const int savedBase = base;
        LuaThread* const savedThread = current;
        JumpBuffer* const outer = handler;
        JumpBuffer buffer;
        handler = &buffer;
        if (qf_setjmp(&buffer) == 0) {
            callAt(at, nresults);
            handler = outer;
            return true;
        }
        handler = outer;
        base = savedBase;
        current = savedThread;
        top = at;
        for (int i = 0; i < nresults; ++i) push(nilValue());
        ++errors;
        return false;
    }

    // -- references
    HostRef newRef(const Value& v, uint8_t kind) {
        // Takes the lowest free number from 1 up, so released numbers are used again. With 1 and 3
        // in use and 2 released, the next reference is 2.
        int r = 1;
        while (r < refsUsed && refKind[r] != 0) ++r;
        if (r == refsUsed) {
            if (refsUsed == kRefs) fatal("out of references");
            ++refsUsed;
        }
        refs[r] = v;
        refKind[r] = kind;
        if (kind == 1) ++ownedOut;
        return r;
    }
    // A number that is not in use is counted and read as nil, so the run goes on and
    // checkReferences() reports it at the end.
    const Value& refValue(HostRef r) {
        if (r <= 0 || r >= refsUsed || refKind[r] == 0) {
            ++badReferences;
            static Value nil;
            return nil;
        }
        return refs[r];
    }

    // -- LuaHost
    HostRef getGlobal(const char* name) override {
        self();
        return newRef(globals->get(name), 1);
    }
    void newGlobalTable(const char* name) override {
        self();
        globals->set(name, tableValue(make<Table>()));
    }
    HostRef newTable() override {
        self();
        return newRef(tableValue(make<Table>()), 1);
    }
    HostRef metaTable(const char* name, int32_t typeId) override {
        self();
        for (int i = 0; i < classCount; ++i)
            if (classes[i].typeId == typeId) return classes[i].ref;
        if (classCount == 8) fatal("too many classes");
        ClassEntry& c = classes[classCount++];
        c.typeId = typeId;
        c.name = makeText(name, length(name))->chars;
        c.table = make<Table>();
        c.ref = newRef(tableValue(c.table), 2);
        return c.ref;
    }
    HostRef constantString(const char* text) override {
        self();
        for (int i = 0; i < constantCount; ++i)
            if (same(constants[i].text->chars, text)) return constants[i].ref;
        if (constantCount == 64) fatal("too many constant strings");
        Constant& c = constants[constantCount++];
        const Value v = textValue(text);
        c.text = v.text;
        c.ref = newRef(v, 2);
        return c.ref;
    }
    const ClassEntry* classOf(int32_t typeId) const {
        for (int i = 0; i < classCount; ++i)
            if (classes[i].typeId == typeId) return &classes[i];
        return nullptr;
    }
    void* checkType(int index, int32_t typeId) override {
        self();
        Value& v = slot(index);
        if (typeId == quillfen::kTypeString) {
            if (v.type != Type::String) argumentError(index, "string expected, got ", typeName(v.type));
            return nullptr;
        }
        if (typeId == quillfen::kTypeNumber) {
            if (v.type != Type::Number) argumentError(index, "number expected, got ", typeName(v.type));
            return nullptr;
        }
        const ClassEntry* c = classOf(typeId);
        if (c == nullptr) fatal("checkType of a class the module never bound");
        if (v.type != Type::Userdata || v.userdata->meta != c->table)
            argumentError(index, c->name, " expected, got ", typeName(v.type));
        return v.userdata->memory;
    }
    void* getUserData(int index) override {
        self();
        Value& v = slot(index);
        return v.type == Type::Userdata ? v.userdata->memory : nullptr;
    }
    // A number becomes its text in place (integers only here).
    const char* getString(int index) override {
        self();
        Value& v = slot(index);
        if (v.type == Type::Number) {
            const Decimal d = decimal(int32_t(v.number));
            v = textValue(d.text, d.length);
        }
        return v.type == Type::String ? v.text->chars : nullptr;
    }
    size_t stringLength(int index) override {
        self();
        if (slot(index).type == Type::Number) getString(index);
        const Value& v = slot(index);
        return v.type == Type::String ? v.text->length : 0;
    }
    int32_t getInteger(int index) override {
        self();
        const Value& v = slot(index);
        double x = 0;
        if (v.type == Type::Number) {
            x = v.number;
        } else if (v.type == Type::String) {  // a decimal text, as Lua reads one
            const char* p = v.text->chars;
            const bool negative = *p == '-';
            if (negative) ++p;
            if (*p < '0' || *p > '9') return 0;
            while (*p >= '0' && *p <= '9') x = x * 10 + (*p++ - '0');
            if (*p != '\0') return 0;
            if (negative) x = -x;
        }
        if (x != x) return 0;
        if (x >= 2147483647.0) return 2147483647;
        if (x <= -2147483648.0) return -2147483647 - 1;
        return int32_t(x);
    }
    void typeError(int index, const char* expected) override {
        self();
        argumentError(index, expected, " expected, got ", typeName(slot(index).type));
    }
    void invalidOption(int index) override {
        self();
        const char* text = getString(index);
        argumentError(index, "invalid option '", text != nullptr ? text : typeName(slot(index).type), "'");
    }
    void memoryError() override {
        self();
        raise("not enough memory");
    }
    void raiseError(const char* message) override {
        self();
        raise(message != nullptr ? message : "");
    }
    void pushGlobal(const char* name) override {
        self();
        push(globals->get(name));
    }
    void pushMember(const char* name) override {
        self();
        const Value v = pop();
        if (v.type != Type::Table) raise("attempt to index a ", typeName(v.type), " value");
        push(v.table->get(name));
    }
    void pushNil() override {
        self();
        push(nilValue());
    }
    void pushBool(bool b) override {
        self();
        push(boolValue(b));
    }
    void pushNumber(double x) override {
        self();
        push(numberValue(x));
    }
    void pushString(const char* text) override {
        self();
        push(textValue(text));
    }
    void pushCFunction(HostFunction f) override {
        self();
        push(functionValue(f));
    }
    void pushRef(HostRef ref) override {
        self();
        push(refValue(ref));
    }
    void* newUserData(HostRef meta, size_t size) override {
        self();
        const Value& m = refValue(meta);
        if (m.type != Type::Table) fatal("newUserData with a reference that is not a table");
        Userdata* u = make<Userdata>();
        u->meta = m.table;
        u->size = size;
        u->memory = allocate(size == 0 ? 1 : size);
        Value v;
        v.type = Type::Userdata;
        v.userdata = u;
        push(v);
        return u->memory;
    }
    void call(int nargs, int nresults) override {
        self();
        if (!protectedCall(nargs, nresults)) (Line() << "  (" << label << ": error in call: " << error << ")").end();
    }
    void printMessage(const char* text) override {
        self();
        ++consoleLines;
        for (const char* p = text; *p != '\0' && consoleLength < sizeof console - 1; ++p) console[consoleLength++] = *p;
        console[consoleLength] = '\0';
        Line line;
        line << label << " console: " << text;
        line.end();
    }
    void refSetFunction(HostRef table, const char* name, HostFunction f) override {
        self();
        const Value& t = refValue(table);
        if (t.type != Type::Table) raise("cannot set field '", name, "' of a ", typeName(t.type), " value");
        t.table->set(name, functionValue(f));
    }
    void refSetRef(HostRef table, const char* name, HostRef value) override {
        self();
        const Value& t = refValue(table);
        if (t.type != Type::Table) raise("cannot set field '", name, "' of a ", typeName(t.type), " value");
        t.table->set(name, refValue(value));
    }
    HostRef refGetMember(HostRef table, const char* name) override {
        self();
        const Value& t = refValue(table);
        return newRef(t.type == Type::Table ? t.table->get(name) : nilValue(), 1);
    }
    void refRelease(HostRef ref) override {
        self();
        if (ref <= 0 || ref >= refsUsed || refKind[ref] == 0) {
            ++badReferences;
            return;
        }
        if (refKind[ref] == 2) {
            ++lentReleased;
            return;
        }
        refKind[ref] = 0;
        refs[ref] = Value();
        --ownedOut;
    }

    // -- HostEntry
    int32_t interfaceVersion() override {
        // This comes through the HostEntry part of the object, so the check covers that part's
        // adjustment of `this` as well.
        self();
        return version;
    }
    quillfen::HostModuleManager* moduleManager() override {
        self();
        ++managerCalls;
        return g_manager;
    }
    void* stateHandle() override {
        self();
        // The same address that Manager::luaHostFor() compares, which is how the module gets from
        // the entry to its LuaHost.
        return &mainThread;
    }
};

// Knows only the main threads' handles and answers null for others. Returning `s` converts it to
// the LuaHost part of the object, which a plain cast of the handle could not do.
quillfen::LuaHost* Manager::luaHostFor(void* stateHandle) {
    ++calls;
    for (TestState* s : states)
        if (s != nullptr && stateHandle == &s->mainThread) return s;
    return nullptr;
}

quillfen::LuaHost* Manager::luaHostOfThread(LuaThread* state) {
    ++calls;
    for (TestState* s : states)
        if (s != nullptr && (state == reinterpret_cast<LuaThread*>(&s->mainThread) ||
                             state == reinterpret_cast<LuaThread*>(&s->otherThread)))
            return s;
    return nullptr;
}

// The state a host function of this host runs in.
TestState* g_running = nullptr;
// g_running must be set before any function of this host runs. run(), think(), runEntry() and
// otherVersion() each do so for their state.
TestState& running() { return *g_running; }

// hook.Add(event, id, fn)
int hookAdd(LuaThread*) {
    TestState& s = running();
    const Value& event = s.slot(1);
    const Value& id = s.slot(2);
    const Value& fn = s.slot(3);
    if (event.type != Type::String || id.type != Type::String || fn.type != Type::Function)
        s.raise("hook.Add takes an event, an identifier and a function");
    if (s.hookCount == 64) fatal("too many hooks");
    s.hooks[s.hookCount++] = TestState::Hook{event.text, id.text, fn};
    return 0;
}

// hook.Call(event, gm, ...): every function added for the event, in order,
// with the values after gm; the first non-nil answer ends it. An error
// passes to the caller.
int hookCall(LuaThread*) {
    TestState& s = running();
    const Value event = s.slot(1);
    if (event.type != Type::String) s.raise("hook.Call takes an event name");
    const int first = s.base + 2;  // after event and gm
    const int nargs = s.top > first ? s.top - first : 0;
    const char* const outerEvent = s.runningEvent;
    for (int h = 0; h < s.hookCount; ++h) {
        if (!same(s.hooks[h].event->chars, s.hooks[h].event->length, event.text->chars, event.text->length)) continue;
        const int at = s.top;
        s.push(s.hooks[h].fn);
        for (int i = 0; i < nargs; ++i) s.push(s.stack[first + i]);
        s.runningEvent = event.text->chars;
        s.callAt(at, 1);
        s.runningEvent = outerEvent;
        if (!s.stack[at].isNil()) return 1;
        s.top = at;
    }
    return 0;
}

void TestState::init(const char* name) {
    label = name;
    current = reinterpret_cast<LuaThread*>(&mainThread);
    globals = make<Table>();
    Table* hook = make<Table>();
    hook->set("Add", functionValue(hookAdd));
    hook->set("Call", functionValue(hookCall));
    globals->set("hook", tableValue(hook));
}

// ---- driving the module as scripts would ---------------------------------------

quillfen::GmodOpenFunction g_open = nullptr;
quillfen::GmodCloseFunction g_close = nullptr;
int32_t (*g_beginFrame)() = nullptr;
int32_t (*g_frameNumber)() = nullptr;
int32_t (*g_unreleased)() = nullptr;
// The simulated client's world from a scenario file (steamsim/frames.h).
using LoadScenarioFile = int32_t(__cdecl*)(const char* path, char* error, size_t errorSize);
const char* g_scenario = nullptr;

// The function `source` names: "quillfen.Name" in the quillfen table,
// "<Class>.Name" in a class's methods, "<Class>.__eq" in its metatable.
Value functionNamed(TestState& s, const char* source) {
    size_t dot = 0;
    while (source[dot] != '.' && source[dot] != '\0') ++dot;
    const char* name = source + dot + 1;
    Table* table = nullptr;
    if (same(source, dot, "quillfen", 8)) {
        const Value lib = s.globals->get("quillfen");
        table = lib.type == Type::Table ? lib.table : nullptr;
    } else {
        for (int i = 0; i < s.classCount; ++i)
            if (same(source, dot, s.classes[i].name, length(s.classes[i].name))) table = s.classes[i].table;
        if (table != nullptr && name[0] != '_') {
            const Value methods = table->get("__index");
            table = methods.type == Type::Table ? methods.table : nullptr;
        }
    }
    return table != nullptr ? table->get(name) : nilValue();
}

// Values the calls keep by name ("me", "fenna", ...), in their state.
struct Kept {
    // The name alone is not enough: "me" is kept once for each state, and each keeps a userdata
    // made in its own state with that state's metatable.
    const TestState* state;
    const char* name;
    Value value;
};
// The query table keeps seven values, so two states use 14 places.
Kept g_kept[64];
int g_keptCount = 0;

// Looks only at values of the running state, and the first one kept under a name wins. A missing
// name ends the run, since it means that an earlier query failed to give its value.
Value keptValue(const char* name) {
    for (int i = 0; i < g_keptCount; ++i)
        if (g_kept[i].state == g_running && same(g_kept[i].name, name)) return g_kept[i].value;
    fatal("no value kept as ", name);
}

// An argument: "n<integer>", "s<text>", "@<kept value>", "nil", "table",
// "true", "foreign" (a userdata the module never made).
Value argument(const char* given) {
    // The second test keeps "nil" from being read as a number; it falls through to the nil at the
    // end. "n65535" gives 65535, and there is no form for a negative number.
    if (given[0] == 'n' && given[1] != 'i') {
        double x = 0;
        for (const char* p = given + 1; *p >= '0' && *p <= '9'; ++p) x = x * 10 + (*p - '0');
        return numberValue(x);
    }
    // Everything after the first letter is the text: "shello" passes "hello" and "sk_EBogus"
    // passes "k_EBogus".
    if (given[0] == 's') return textValue(given + 1);
    if (given[0] == '@') return keptValue(given + 1);
    if (same(given, "table")) return tableValue(make<Table>());
    if (same(given, "true")) return boolValue(true);
    if (same(given, "foreign")) {
        // `meta` stays null from make(), so no class accepts this userdata.
        Userdata* u = make<Userdata>();
        u->size = 8;
        u->memory = allocate(8);
        Value v;
        v.type = Type::Userdata;
        v.userdata = u;
        return v;
    }
    return nilValue();
}

// The result as the expectations write it.
const char* shown(TestState& s, const Value& v) {
    // One static buffer, so an answer lasts only until the next call. Texts are cut at 199
    // characters.
    static char text[200];
    size_t n = 0;
    auto add = [&](const char* part) {
        for (const char* p = part; *p != '\0' && n < sizeof text - 1; ++p) text[n++] = *p;
    };
    switch (v.type) {
    case Type::None: add("none"); break;
    case Type::Nil: add("nil"); break;
    case Type::Boolean: add(v.boolean ? "b true" : "b false"); break;
    case Type::String: add("s "); add(v.text->chars); break;
    case Type::Number: {
        // As "n <integer>": the value split into two parts below 10^9, so
        // that no 64-bit division (a C runtime function on 32-bit) is needed.
        add("n ");
        double x = v.number;
        if (x < 0) {
            add("-");
            x = -x;
        }
        // The part above 10^9, held below the limit of int32_t. For 76561197960269968 it is
        // 76561197, and the low part is 960269968. Both fit 32 bits and are written with 32-bit
        // division.
        const double high = double(int32_t(x / 1e9 >= 2147483647.0 ? 2147483647.0 : x / 1e9));
        const int32_t low = int32_t(x - high * 1e9);
        char digits[24];
        int k = 0;
        uint32_t l = uint32_t(low), h = uint32_t(int32_t(high));
        // The low part always gives nine digits, so that zeros in the middle survive: high 1 and
        // low 5 give 1000000005. The zeros this puts in front of a small number are trimmed
        // afterwards, down to a single "0" for zero.
        for (int i = 0; i < 9; ++i) {
            digits[k++] = char('0' + l % 10);
            l /= 10;
        }
        while (h != 0) {
            digits[k++] = char('0' + h % 10);
            h /= 10;
        }
        while (k > 1 && digits[k - 1] == '0') --k;
        char out[24];
        int m = 0;
        while (k > 0) out[m++] = digits[--k];
        out[m] = '\0';
        add(out);
        break;
    }
    case Type::Userdata: {
        add("u ");
        const char* cls = "?";
        // Finds the class by the identity of its metatable; a userdata of no bound class is shown
        // as "u ?".
        for (int i = 0; i < s.classCount; ++i)
            if (s.classes[i].table == v.userdata->meta) cls = s.classes[i].name;
        add(cls);
        break;
    }
    default: add(typeName(v.type));
    }
    text[n] = '\0';
    return text;
}

// ---- the module's function rows ----------------------------------------------------
// What start-up registers, as the module's own rows say (function_rows.h,
// handed over on the command line by function_rows_list, four words a row):
// where each function goes, its name, the argument letters it takes, what
// it gives. The registration check counts against them, and every row's
// function must be called here with good and with wrong arguments.

// A text of the arena: the parts joined.
const char* joinedText(const char* a, const char* b = "", const char* c = "", const char* d = "", const char* e = "") {
    const char* const parts[] = {a, b, c, d, e};
    size_t n = 0;
    for (const char* part : parts) n += length(part);
    char* text = static_cast<char*>(allocate(n + 1));
    size_t at = 0;
    for (const char* part : parts)
        for (const char* p = part; *p != '\0'; ++p) text[at++] = *p;
    text[at] = '\0';
    return text;
}

// Where each place's functions are, as functionNamed names the table (none
// for the Think hook's entry, which hook.Call runs).
struct PlaceTable {
    const char* place;
    const char* table;
};
const PlaceTable kPlaces[] = {
    {"quillfenTable", "quillfen"},      {"steamID", "CSteamID"},   {"gameInfo", "CGameInfo"},
    {"appInfo", "CAppInfo"}, {"steamIDMetamethod", "CSteamID"}, {"thinkHook", nullptr},
};

// What each result shows as shown() writes it: its start, or either of two.
struct GivesShown {
    const char* gives;
    const char* shown;
    const char* orShown;
};
const GivesShown kGives[] = {
    {"nothing", "none", nullptr},
    {"number", "n ", nullptr},
    {"text", "s ", nullptr},
    {"boolean", "b ", nullptr},
    {"steamID", "u CSteamID", nullptr},
    {"steamIDOrNil", "u CSteamID", "nil"},
    {"gameInfo", "u CGameInfo", nullptr},
    {"appInfo", "u CAppInfo", nullptr},
};

struct Row {
    const char* place;
    const char* name;
    const char* takes;  // "" for none
    const GivesShown* gives;
    const char* source;  // "quillfen.Name", "CSteamID.__eq", ... as functionNamed reads it; null for the hook's entry
    bool called;         // by run(), with good arguments
};
Row* g_rows = nullptr;
int g_rowCount = 0;

// The rows from their words: PLACE NAME TAKES GIVES each, "-" for no takes.
void readRows(char (*words)[260], int n) {
    if (n == 0 || n % 4 != 0) fatal("the rows are four words each");
    g_rowCount = n / 4;
    g_rows = static_cast<Row*>(allocate(sizeof(Row) * size_t(g_rowCount)));
    for (int i = 0; i < g_rowCount; ++i) {
        Row& r = g_rows[i];
        r.place = words[4 * i];
        r.name = words[4 * i + 1];
        r.takes = same(words[4 * i + 2], "-") ? "" : words[4 * i + 2];
        const PlaceTable* place = nullptr;
        for (const PlaceTable& p : kPlaces)
            if (same(p.place, r.place)) place = &p;
        if (place == nullptr) fatal("a row's place this host does not know: ", r.place);
        for (const GivesShown& g : kGives)
            if (same(g.gives, words[4 * i + 3])) r.gives = &g;
        if (r.gives == nullptr) fatal("a row's result this host does not know: ", words[4 * i + 3]);
        r.source = place->table != nullptr ? joinedText(place->table, ".", r.name) : nullptr;
    }
}

int rowsOf(const char* place) {
    int n = 0;
    for (int i = 0; i < g_rowCount; ++i) n += same(g_rows[i].place, place) ? 1 : 0;
    return n;
}

Row* rowCalled(const char* source) {
    for (int i = 0; i < g_rowCount; ++i)
        if (g_rows[i].source != nullptr && same(g_rows[i].source, source)) return &g_rows[i];
    return nullptr;
}

// A count start-up made, beside the one its rows give.
void checkCount(const char* what, const char* whose, const char* label, int expected, int found) {
    ++g_checks;
    if (expected == found) return;
    ++g_failed;
    (Line() << "FAILED: " << what << whose << " in " << label << ": " << int32_t(expected) << " from the rows, "
            << int32_t(found) << " registered")
        .end();
}

struct Call {
    const char* function;
    // A null pointer ends the list, while the text "nil" passes a nil argument.
    const char* args[4];  // as argument() reads them; null ends them
    const char* expect;   // as shown() writes the first result ("none" for no result), or "e <part of the error>"
    // Kept only when the call ran and answered something. Later rows refer to it with "@", so the
    // order of the rows matters.
    const char* keep;     // the name the result is kept as
    bool otherThread;     // called from the state's other thread (a coroutine)
};

// Calls `c` in `s` through a protected call; answers whether it went as
// expected.
void run(TestState& s, const Call& c) {
    g_running = &s;
    s.current = reinterpret_cast<LuaThread*>(c.otherThread ? &s.otherThread : &s.mainThread);
    const int top = s.top;
    const Value fn = functionNamed(s, c.function);
    check(fn.type == Type::Function, "a registered function:", c.function);
    Row* const row = rowCalled(c.function);
    check(row != nullptr, "a function of the rows:", c.function);
    s.push(fn);
    int nargs = 0;
    for (const char* given : c.args) {
        if (given == nullptr) break;
        s.push(argument(given));
        ++nargs;
    }
    const bool ran = s.protectedCall(nargs, -1);
    const char* got = ran ? (s.top > top ? shown(s, s.stack[top]) : "none") : s.error;
    if (startsWith(c.expect, "e ")) {
        const bool raised = !ran && contains(s.error, c.expect + 2);
        check(raised, c.function, ran ? "answered:" : "raised:", ran ? got : s.error);
        if (!raised) (Line() << "  expected: " << c.expect).end();
    } else {
        check(ran && same(got, c.expect), c.function, "answered:", got);
        if (ran && !same(got, c.expect)) (Line() << "  expected: " << c.expect).end();
        if (ran && row != nullptr) {
            const GivesShown& gives = *row->gives;
            check(startsWith(got, gives.shown) || (gives.orShown != nullptr && startsWith(got, gives.orShown)),
                  c.function, joinedText("gives ", gives.gives, ", answered:"), got);
            row->called = true;
        }
        if (ran && c.keep != nullptr && s.top > top && g_keptCount < 64)
            g_kept[g_keptCount++] = Kept{&s, c.keep, s.stack[top]};
    }
    check(s.top == (ran ? s.top : top), "the stack after", c.function);
    s.top = top;
    s.current = reinterpret_cast<LuaThread*>(&s.mainThread);
}

// What the demo world answers before its timeline runs.
const Call kQueries[] = {
    {"quillfen.LocalCSteamID", {}, "u CSteamID", "me", false},
    {"CSteamID.AccountID", {"@me"}, "n 4242", nullptr, false},
    {"CSteamID.AccountType", {"@me"}, "s k_EAccountTypeIndividual", nullptr, true},
    {"CSteamID.AccountUniverse", {"@me"}, "s k_EUniversePublic", nullptr, false},
    {"CSteamID.AccountInstance", {"@me"}, "n 1", nullptr, false},
    {"CSteamID.AccountID64", {"@me"}, "n 76561197960269968", nullptr, false},  // the nearest double
    {"quillfen.FriendCount", {"n4"}, "n 6", nullptr, false},
    {"quillfen.FriendCount", {"n65535"}, "n 11", nullptr, true},
    {"quillfen.FriendByIndex", {"n0", "n4"}, "u CSteamID", "fenna", false},
    {"quillfen.FriendByIndex", {"n99", "n4"}, "nil", nullptr, false},
    {"CSteamID.FriendName", {"@fenna"}, "s Fenna Brightwick", nullptr, false},
    {"CSteamID.FriendNameHistory", {"@fenna", "n1"}, "s Wick the Brave", nullptr, true},
    {"CSteamID.AccountStatus", {"@fenna"}, "s k_EPersonaStateOnline", nullptr, false},
    {"CSteamID.FriendRelationship", {"@fenna"}, "s k_EFriendRelationshipFriend", nullptr, false},
    {"CSteamID.IsFriend", {"@fenna", "n4"}, "b true", nullptr, false},
    {"CSteamID.GameInfo", {"@fenna"}, "u CGameInfo", "game", false},
    {"CGameInfo.ServerIP", {"@game"}, "s 192.168.1.10", nullptr, false},
    {"CGameInfo.ServerPort", {"@game"}, "n 27015", nullptr, true},
    {"CGameInfo.QueryPort", {"@game"}, "n 27016", nullptr, false},
    {"CGameInfo.AppInfo", {"@game"}, "u CAppInfo", "app", false},
    {"CAppInfo.AppID", {"@app"}, "n 4000", nullptr, false},
    {"CAppInfo.ModID", {"@app"}, "n 0", nullptr, false},
    {"CAppInfo.IsValid", {"@app"}, "b true", nullptr, false},
    {"CAppInfo.IsMod", {"@app"}, "b false", nullptr, false},
    {"CAppInfo.IsSteamApp", {"@app"}, "b true", nullptr, true},
    {"CAppInfo.IsP2PFile", {"@app"}, "b false", nullptr, false},
    {"CAppInfo.IsShortcut", {"@app"}, "b false", nullptr, false},
    {"quillfen.GroupCount", {}, "n 2", nullptr, false},
    {"quillfen.GroupByIndex", {"n0"}, "u CSteamID", "group", false},
    {"quillfen.GroupByIndex", {"s1"}, "u CSteamID", "workshop", false},  // read without a type test
    {"CSteamID.GroupName", {"@group"}, "s Lua Lanterns", nullptr, false},
    {"CSteamID.GroupName", {"@workshop"}, "s Quill & Fen Workshop", nullptr, true},
    {"CSteamID.GroupMemberCount", {"@group"}, "n 5", nullptr, false},
    {"CSteamID.GroupMemberByIndex", {"@group", "n0"}, "u CSteamID", "member", false},
    {"CSteamID.__eq", {"@me", "@member"}, "b true", nullptr, false},
    {"CSteamID.__eq", {"@me", "@fenna"}, "b false", nullptr, true},
    {"CSteamID.IsInGroup", {"@me", "@group"}, "b true", nullptr, false},
    {"quillfen.GetName", {}, "s Quill", nullptr, false},
    {"quillfen.GetStatus", {}, "s k_EPersonaStateOnline", nullptr, false},
};

// Wrong arguments: each a Lua error raised inside the module's frames.
const Call kWrongArguments[] = {
    {"quillfen.FriendCount", {}, "e bad argument #1 (number expected, got no value)", nullptr, false},
    {"quillfen.FriendCount", {"s4"}, "e bad argument #1 (number expected, got string)", nullptr, true},
    {"quillfen.FriendByIndex", {"n0"}, "e bad argument #2 (number expected, got no value)", nullptr, false},
    {"quillfen.ActivateGameOverlay", {"table"}, "e bad argument #1 (string expected, got table)", nullptr, false},
    {"quillfen.AddFriendByName", {}, "e bad argument #1 (string expected, got no value)", nullptr, false},
    {"quillfen.SetName", {"n5"}, "e bad argument #1 (string expected, got number)", nullptr, false},
    {"quillfen.SetStatus", {"nil"}, "e bad argument #1 (string expected, got nil)", nullptr, true},
    {"CSteamID.FriendName", {"n5"}, "e bad argument #1 (CSteamID expected, got number)", nullptr, false},
    {"CSteamID.FriendName", {"@game"}, "e bad argument #1 (CSteamID expected, got userdata)", nullptr, false},
    {"CSteamID.AccountID", {"foreign"}, "e bad argument #1 (CSteamID expected, got userdata)", nullptr, false},
    {"CSteamID.FriendNameHistory", {"@fenna"}, "e bad argument #2 (number expected, got no value)", nullptr, false},
    {"CSteamID.SendMessage", {"@fenna"}, "e bad argument #2 (string expected, got no value)", nullptr, false},
    {"CSteamID.SendMessage", {"@fenna", "shi", "sk_EBogus"}, "e bad argument #3 (invalid option 'k_EBogus')",
     nullptr, true},
    {"CSteamID.InviteToGroup", {"@fenna", "n5"}, "e bad argument #2 (CSteamID expected, got number)", nullptr, false},
    {"CSteamID.IsInGroup", {"@me"}, "e bad argument #2 (CSteamID expected, got no value)", nullptr, false},
    {"CSteamID.IsFriend", {"@fenna", "s4"}, "e bad argument #2 (number expected, got string)", nullptr, false},
    {"CSteamID.GroupMemberByIndex", {"@group", "true"}, "e bad argument #2 (number expected, got boolean)", nullptr,
     false},
    {"CSteamID.__eq", {"@me", "n5"}, "e bad argument #2 (CSteamID expected, got number)", nullptr, false},
    {"CGameInfo.ServerIP", {"@fenna"}, "e bad argument #1 (CGameInfo expected, got userdata)", nullptr, false},
    {"CGameInfo.AppInfo", {"nil"}, "e bad argument #1 (CGameInfo expected, got nil)", nullptr, false},
    {"CAppInfo.AppID", {"@game"}, "e bad argument #1 (CAppInfo expected, got userdata)", nullptr, true},
};

// Each argument letter of the rows' takes: a good value, which the calls
// below give before the wrong one, and wrong values with the error each
// raises. A wrong value left out is no value, there and after it; a
// chat entry type may be left out, and 'x' is read without a test.
struct Kind {
    char letter;
    const char* good;
    struct Wrong {
        const char* given;  // null: left out
        const char* error;  // null: no wrong value
    } wrong[2];
};
const Kind kKinds[] = {
    {'S', "@me", {{nullptr, "CSteamID expected, got no value"}, {"true", "CSteamID expected, got boolean"}}},
    {'G', "@game", {{nullptr, "CGameInfo expected, got no value"}, {"n5", "CGameInfo expected, got number"}}},
    {'A', "@app", {{nullptr, "CAppInfo expected, got no value"}, {"@me", "CAppInfo expected, got userdata"}}},
    {'n', "n0", {{nullptr, "number expected, got no value"}, {"s4", "number expected, got string"}}},
    {'s', "sx", {{nullptr, "string expected, got no value"}, {"n5", "string expected, got number"}}},
    {'t', "sx", {{nullptr, "string expected, got no value"}, {"true", "string expected, got boolean"}}},
    {'e', "sk_EChatEntryTypeEmote", {{"sk_EBogus", "invalid option 'k_EBogus'"}, {"n5", "invalid option '5'"}}},
    {'x', "n0", {{nullptr, nullptr}, {nullptr, nullptr}}},
};

const Kind* kindOf(char letter) {
    for (const Kind& k : kKinds)
        if (k.letter == letter) return &k;
    return nullptr;
}

// Every row's function with each wrong value in each place its takes has
// one, good values before it: a Lua error raised inside the module's
// frames, before the function asks or changes anything.
void runWrongArgumentsOfTheRows(TestState& s) {
    for (int r = 0; r < g_rowCount; ++r) {
        const Row& row = g_rows[r];
        if (row.source == nullptr) continue;
        const size_t n = length(row.takes);
        check(n <= 4, "at most four arguments for this host's calls:", row.source, row.takes);
        for (size_t i = 0; i < n && i < 4; ++i) {
            const Kind* const kind = kindOf(row.takes[i]);
            check(kind != nullptr, "an argument letter this host knows:", row.source, row.takes);
            if (kind == nullptr) break;
            for (const Kind::Wrong& wrong : kind->wrong) {
                if (wrong.error == nullptr) continue;
                const char* const expect =
                    joinedText("e bad argument #", decimal(int32_t(i + 1)).text, " (", wrong.error, ")");
                Call c = {row.source, {}, expect, nullptr, false};
                for (size_t j = 0; j < i; ++j) c.args[j] = kindOf(row.takes[j])->good;  // known: checked above
                c.args[i] = wrong.given;
                run(s, c);
            }
        }
    }
}

// Actions, after the timeline (they queue callbacks of their own).
const Call kActions[] = {
    {"CSteamID.SendMessage", {"@fenna", "shello"}, "none", nullptr, false},
    {"CSteamID.SendMessage", {"@fenna", "shello", "sk_EChatEntryTypeEmote"}, "none", nullptr, true},
    {"CSteamID.AddFriend", {"@fenna"}, "none", nullptr, false},
    {"CSteamID.RemoveFriend", {"@fenna"}, "none", nullptr, false},
    {"CSteamID.InviteToGroup", {"@fenna", "@group"}, "none", nullptr, false},
    {"quillfen.SetName", {"sQuill"}, "none", nullptr, false},
    {"quillfen.GetName", {}, "s Quill", nullptr, false},
    {"quillfen.SetStatus", {"sk_EPersonaStateAway"}, "none", nullptr, false},
    {"quillfen.GetStatus", {}, "s k_EPersonaStateAway", nullptr, true},
    {"quillfen.AddFriendByName", {"stansy"}, "none", nullptr, false},
    {"quillfen.FriendCount", {"n128"}, "n 2", nullptr, false},
    {"quillfen.ActivateGameOverlay", {"sfriends"}, "none", nullptr, false},
    {"quillfen.ActivateGameOverlay", {"n12"}, "none", nullptr, false},  // a number is its text
};

// Each event as a line "event FRAME NAME VALUE": true or false for the
// overlay, else the account number, asked of the CSteamID through the
// module. In the first state the name change also raises an error, which
// the module's protected call reports.
int recordEvent(LuaThread*) {
    TestState& s = running();
    const Value v = s.slot(1);
    Line line;
    line << "event " << g_frameNumber() << " " << s.runningEvent << " ";
    if (v.type == Type::Boolean) {
        line << (v.boolean ? "true" : "false");
    } else {
        const int at = s.top;
        s.push(functionNamed(s, "CSteamID.AccountID"));
        s.push(v);
        s.callAt(at, 1);
        line << (s.stack[at].type == Type::Number ? int32_t(s.stack[at].number) : -1);
        s.top = at;
    }
    if (same(s.label, "B")) line.end();  // one copy of the lines, from the second state
    if (same(s.label, "A") && same(s.runningEvent, "QuillfenFriendNameChanged")) s.raise("an addon's hook fails");
    return 0;
}
int g_eventsA = 0, g_eventsB = 0;
int countEvent(LuaThread*) {
    (same(running().label, "A") ? g_eventsA : g_eventsB)++;
    return 0;
}

// Eight names for ten events: some events come more than once in the demo world's timeline.
const char* const kEvents[] = {
    "QuillfenGameOverlayToggled",   "QuillfenFriendNameChanged",  "QuillfenFriendRelationshipChanged",
    "QuillfenFriendAvatarChanged",  "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
    "QuillfenFriendGameClosed",     "QuillfenFriendServerStatusChanged",
};

// hook.Call("Think") as the game's frame does, protected.
void think(TestState& s) {
    g_running = &s;
    s.push(s.globals->get("hook").table->get("Call"));
    s.push(textValue("Think"));
    // Stands for gm, which hookCall() skips; the Think hooks therefore run without arguments.
    s.push(nilValue());
    // Errors from a hook of another event do not arrive here, as the module's own call() has
    // already caught them.
    if (!s.protectedCall(2, 0)) check(false, s.label, "Think raised:", s.error);
}

// gmod_open with a protected call around it, as a host runs it.
int openThunk(LuaThread*) {
    running().push(numberValue(g_open(&running())));
    return 1;
}
int closeThunk(LuaThread*) {
    running().push(numberValue(g_close(&running())));
    return 1;
}
void runEntry(TestState& s, HostFunction thunk, const char* what) {
    g_running = &s;
    s.push(functionValue(thunk));
    const bool ran = s.protectedCall(0, 1);
    check(ran && s.stack[s.top - 1].type == Type::Number && s.stack[s.top - 1].number == 0, what, s.label, s.error);
    s.top = 0;
}

// What start-up must have registered, as the rows say: the quillfen table's
// functions, the three classes with their methods and their metatables'
// entries (__index and CSteamID's __eq), each under its row's name, and the
// Think hook's entry.
void checkRegistration(TestState& s) {
    const Value lib = s.globals->get("quillfen");
    check(lib.type == Type::Table, "the quillfen table", s.label);
    checkCount("the functions of ", "quillfen", s.label, rowsOf("quillfenTable"),
               lib.type == Type::Table ? lib.table->count : 0);
    struct Expected {
        int32_t typeId;
        const char* name;
        const char* methods;      // their place
        const char* metamethods;  // theirs, beside __index
    } const classes[] = {{quillfen::kTypeCAppInfo, "CAppInfo", "appInfo", ""},
                         {quillfen::kTypeCGameInfo, "CGameInfo", "gameInfo", ""},
                         {quillfen::kTypeCSteamID, "CSteamID", "steamID", "steamIDMetamethod"}};
    for (const Expected& e : classes) {
        const ClassEntry* c = s.classOf(e.typeId);
        check(c != nullptr && same(c->name, e.name), "a class bound to its type id:", e.name);
        if (c == nullptr) continue;
        const Value methods = c->table->get("__index");
        check(methods.type == Type::Table, "the metatable's __index table:", e.name, s.label);
        checkCount("the metatable's entries of ", e.name, s.label, 1 + rowsOf(e.metamethods), c->table->count);
        checkCount("the methods of ", e.name, s.label, rowsOf(e.methods),
                   methods.type == Type::Table ? methods.table->count : 0);
    }
    for (int i = 0; i < g_rowCount; ++i)
        if (g_rows[i].source != nullptr)
            check(functionNamed(s, g_rows[i].source).type == Type::Function,
                  "a row's function registered:", g_rows[i].source, s.label);
    // Before the test adds its own, the hooks are the Think hook's rows, in
    // their order.
    checkCount("the hook entries of ", "Think", s.label, rowsOf("thinkHook"), s.hookCount);
    for (int i = 0, h = 0; i < g_rowCount; ++i) {
        if (!same(g_rows[i].place, "thinkHook")) continue;
        check(h < s.hookCount && same(s.hooks[h].event->chars, "Think") && same(s.hooks[h].id->chars, g_rows[i].name),
              "the Think hook entry", g_rows[i].name, s.label);
        ++h;
    }
    check(s.consoleLines == 0, "no console line at start-up", s.console);
}

// Every row's function was called with good arguments (the hook's entry by
// the frames).
void checkEveryRowCalled() {
    for (int i = 0; i < g_rowCount; ++i)
        if (g_rows[i].source != nullptr)
            check(g_rows[i].called, "a row's function called with good arguments:", g_rows[i].source);
}

// Prints the counts even when they are right. Meant for after gmod_close, as the module may hold
// owned references until then.
void checkReferences(TestState& s) {
    (Line() << s.label << ": owned references held after gmod_close: " << s.ownedOut
           << ", lent ones released: " << s.lentReleased << ", references not handed out: " << s.badReferences
          ).end();
    check(s.ownedOut == 0, "every owned reference came back", s.label);
    check(s.lentReleased == 0 && s.badReferences == 0, "only references handed out, and owned, were released",
          s.label);
}

void* loadOrFail(const char* name) {
    void* library = LoadLibraryA(name);
    if (library == nullptr) fatal("cannot load ", name);
    return library;
}

void* symbol(void* library, const char* name) {
    void* f = GetProcAddress(library, name);
    if (f == nullptr) fatal("no export ", name);
    return f;
}

#if defined(_WIN64)
const char* const kClientLibrary = "steamclient64.dll";
#else
const char* const kClientLibrary = "steamclient.dll";
#endif

void loadModule() {
    loadOrFail(kClientLibrary);
    void* simulator = loadOrFail("steamsim.dll");
    g_beginFrame = reinterpret_cast<int32_t (*)()>(symbol(simulator, "steamsim_beginFrame"));
    g_frameNumber = reinterpret_cast<int32_t (*)()>(symbol(simulator, "steamsim_frameNumber"));
    g_unreleased = reinterpret_cast<int32_t (*)()>(symbol(simulator, "steamsim_unreleasedCallbacks"));
    if (g_scenario != nullptr) {
        auto load = reinterpret_cast<LoadScenarioFile>(symbol(simulator, "steamsim_loadScenarioFile"));
        // A file that is not there is refused with the reason, cut to the
        // buffer; the world is then the scenario's.
        char error[24];
        check(load("no-such-scenario.json", error, sizeof error) == 0 && startsWith(error, "no-such-scenario.json") &&
                  length(error) == sizeof error - 1,
              "a missing scenario is refused, its reason cut to the buffer:", error);
        char reason[512];
        if (load(g_scenario, reason, sizeof reason) == 0) fatal("the scenario does not load: ", reason);
    }
    void* module = loadOrFail("gm_quillfen.dll");
    g_open = reinterpret_cast<quillfen::GmodOpenFunction>(symbol(module, "gmod_open"));
    g_close = reinterpret_cast<quillfen::GmodCloseFunction>(symbol(module, "gmod_close"));
}

TestState* newState(const char* label, int place) {
    // Made in the arena and never removed from the manager, so the handles can be looked up until
    // the process ends.
    TestState* s = make<TestState>();
    s->init(label);
    g_manager->states[place] = s;
    return s;
}

int fullRun() {
    loadModule();
    TestState& a = *newState("A", 0);
    TestState& b = *newState("B", 1);
    runEntry(a, openThunk, "gmod_open");
    runEntry(b, openThunk, "gmod_open");
    checkRegistration(a);
    checkRegistration(b);

    for (const Call& c : kQueries) run(a, c);
    for (const Call& c : kWrongArguments) run(a, c);
    runWrongArgumentsOfTheRows(a);
    for (const Call& c : kQueries) run(b, c);
    const int errorsBefore = a.errors;

    // The events: a recorder and a counter for each, in both states.
    TestState* const both[] = {&a, &b};
    for (TestState* s : both) {
        for (const char* event : kEvents) {
            s->hooks[s->hookCount++] = TestState::Hook{makeText(event, length(event)), makeText("record", 6),
                                                       functionValue(recordEvent)};
            s->hooks[s->hookCount++] = TestState::Hook{makeText(event, length(event)), makeText("count", 5),
                                                       functionValue(countEvent)};
        }
    }
    for (int frame = 1; frame <= 12; ++frame) {
        g_beginFrame();
        think(a);
        think(b);
        check(g_unreleased() == 0, "the pump released its callback");
    }
    // In the first state the name change's recorder raised before its
    // counter ran.
    check(g_eventsA == 9 && g_eventsB == 10, "both states heard the demo world's ten events");
    check(a.errors == errorsBefore + 1, "the failing hook's error was reported once, and the frames went on", a.error);

    for (const Call& c : kActions) run(a, c);
    for (const Call& c : kWrongArguments) run(b, c);
    runWrongArgumentsOfTheRows(b);
    checkEveryRowCalled();

    runEntry(b, closeThunk, "gmod_close");
    runEntry(a, closeThunk, "gmod_close");
    checkReferences(a);
    checkReferences(b);
    (Line() << "msvc host: " << int32_t(g_checks) << " checks, " << int32_t(g_failed) << " failed").end();
    return g_failed == 0 ? 0 : 1;
}

// A host of another version: one console line, nothing else asked.
int otherVersion(int32_t version) {
    loadModule();
    TestState& s = *newState("other", 0);
    s.version = version;
    g_running = &s;
    g_open(&s);
    g_close(&s);
    check(s.consoleLines == 1, "one console line", s.console);
    const Decimal number = decimal(version);
    check(contains(s.console, "version ") && contains(s.console, number.text), "the line names the host's version",
          s.console);
    check(s.managerCalls == 0 && g_manager->calls == 0 && s.refsUsed == 1 && s.top == 0,
          "nothing else was asked of the host");
    (Line() << "msvc host: " << int32_t(g_checks) << " checks, " << int32_t(g_failed) << " failed").end();
    return g_failed == 0 ? 0 : 1;
}

// ---- an interface that answers a class by value ------------------------------------

struct Held {
    int32_t ref;
    ~Held() {}  // a destructor: both compilers return it through a hidden pointer
};
// Two ways of passing arguments meet here. For a member function that answers a class by value,
// MSVC's convention puts `this` ahead of the hidden result pointer, while the mingw side may put
// the result pointer first.
class ByValueHost {
public:
    virtual Held lookup(const char* name);
    virtual void note(int32_t value);
};
ByValueHost* g_byValue = nullptr;

Held ByValueHost::lookup(const char* name) {
    // Tested before anything is returned, because with a swapped order the result would be written
    // through the wrong pointer.
    if (this != g_byValue) {
        (Line() << "by-value declaration: wrong this").end();
        // Status 0 in spite of the mismatch: the outcome is the printed line, not the status.
        ExitProcess(0);
    }
    // 42 only if the name arrived intact; note() looks for the same number.
    return Held{same(name, "quillfen") ? 42 : -1};
}
void ByValueHost::note(int32_t value) {
    (Line() << "by-value declaration: " << (value == 42 ? "right answers" : "wrong answer")).end();
    ExitProcess(0);
}

int byValue(const char* probe) {
    void* library = loadOrFail(probe);
    auto open = reinterpret_cast<int(__cdecl*)(ByValueHost*)>(symbol(library, "probe_open"));
    // Set before the probe runs, as lookup() compares `this` with it.
    g_byValue = make<ByValueHost>();
    open(g_byValue);
    (Line() << "by-value declaration: the probe returned").end();
    // note() and a wrong `this` both end the process, so reaching this line means that the probe
    // returned without either.
    return 1;
}

// ---- the command line ------------------------------------------------------------

// The words after the program's name, split at spaces (no quoting needed).
int words(char (*out)[260], int most) {
    const char* p = GetCommandLineA();
    int n = 0;
    bool first = true;
    // The bound on n also covers the program's name, which is first written to out[0] and then
    // overwritten by the first real word. For "msvc_host --version 5" out[0] ends as "--version",
    // out[1] as "5", and the answer is 2.
    while (*p != '\0' && n < most) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        char* w = out[n];
        size_t k = 0;
        // A quote counts only at the start of a word, which is enough for a program path with
        // spaces.
        const bool quoted = *p == '"';
        if (quoted) ++p;
        while (*p != '\0' && (quoted ? *p != '"' : *p != ' ') && k < 259) w[k++] = *p++;
        if (quoted && *p == '"') ++p;
        w[k] = '\0';
        // The program's name does not raise the count. With no further words the answer is 0,
        // though out[0] still holds that name.
        if (!first) ++n;
        first = false;
    }
    return n;
}

// The words of the command line: the rows' four each, or one of the other
// forms.
constexpr int kWords = 1024;
char g_words[kWords][260];

}  // namespace

// Global and extern "C", so that the vtable slots of pure functions link to it; the call ends as a
// fatal error with a message.
extern "C" int __cdecl _purecall() { fatal("a pure virtual function was called"); }

extern "C" void* __cdecl memset(void* to, int byte, size_t n) {
    // The volatile keeps the compiler from recognising the loop as a memset and replacing it with
    // a call to this same function, which would recurse without end.
    volatile unsigned char* p = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(byte);
    return to;
}

extern "C" void* __cdecl memcpy(void* to, const void* from, size_t n) {
    // Volatile for the same reason as in memset. Copies upwards, so the two blocks must not
    // overlap.
    volatile unsigned char* p = static_cast<unsigned char*>(to);
    const unsigned char* q = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < n; ++i) p[i] = q[i];
    return to;
}

extern "C" void __stdcall HostMain() {
    SetUnhandledExceptionFilter(reinterpret_cast<void*>(crashed));
    g_manager = make<Manager>();
    const int n = words(g_words, kWords);
    if (n == kWords) fatal("more words on the command line than the host keeps");
    int status = 2;
    int first = 0;
    if (n > 2 && same(g_words[0], "--scenario")) {
        g_scenario = g_words[1];
        first = 2;
    }
    if (n > first + 1 && same(g_words[first], "--rows")) {
        readRows(g_words + first + 1, n - first - 1);
        status = fullRun();
    } else if (n == 2 && same(g_words[0], "--version")) {
        // A decimal number, a minus first for a negative one, taken modulo
        // 2^32 as the host's answer.
        const char* p = g_words[1];
        const bool negative = *p == '-';
        if (negative) ++p;
        uint32_t version = 0;
        for (; *p >= '0' && *p <= '9'; ++p) version = version * 10 + uint32_t(*p - '0');
        if (negative) version = 0u - version;
        status = otherVersion(int32_t(version));
    } else if (n == 2 && same(g_words[0], "--by-value")) {
        status = byValue(g_words[1]);
    } else {
        (Line() << "usage: msvc_host [--scenario FILE] --rows PLACE NAME TAKES GIVES... | --version N | --by-value PROBE.dll").end();
    }
    ExitProcess(unsigned(status));
}
