// Vm: the virtual machine: one dispatch loop over the bytecode, a bounded value stack.
#pragma once

#include "scripting/engine/Binding.h"
#include "scripting/engine/Compiler.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace nv::engine {

class Engine;
struct LinkedUnit;

// Raised when calls nest deeper than the value stack or the frame limit allows.
class EStackOverflow : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "EStackOverflow"; }
};

// A resolved import of a linked unit.
struct ResolvedImport {
    ImportKind Kind = ImportKind::Function;
    const MethodDef *Fn = nullptr;       // Function
    DirectFn Direct = nullptr;           // its direct entry when it has no overloads
    Variant *Var = nullptr;              // Variable with storage, Overlay, UnitGlobal, Implicit
    const VariableDef *VarDef = nullptr; // Variable through callbacks
    const ClassDef *Cls = nullptr;       // Class
    bool LocalType = false;              // Cls was declared by the script itself
    VarObjectRef<ClassRefObject> ClassRef;
    LinkedUnit *Unit = nullptr; // UnitRoutine
    uint32_t Routine = 0;
    std::unique_ptr<Variant> Own; // storage of an implicit variable
};

// Per-name cache of the last member lookup (GETP, SETP, CALLM).
struct MemberCache {
    const ClassDef *Cls = nullptr;
    const PropertyDef *Prop = nullptr;
    const MethodDef *Method = nullptr;
    int Field = -1;
};

// What a call of one routine of a unit reads, in one small record (a Routine is large).
struct CallInfo {
    const Instr *Code = nullptr;
    const Routine *R = nullptr;
    // Bytes of stack the frame needs above its base (locals, stack depth and spare slots),
    // or SIZE_MAX for routines that take the general way (external, nested).
    size_t NeedBytes = 0;
    uint16_t Params = 0;
    uint16_t Locals = 0;
};
CallInfo CallInfoOf(const Routine &r);

// A compiled unit linked into one engine instance: its globals and resolved imports.
struct LinkedUnit {
    std::shared_ptr<const CompiledUnit> Unit;
    std::vector<Variant> Globals;
    std::vector<ResolvedImport> Imports;
    std::vector<MemberCache> Caches;
    std::vector<CallInfo> Calls; // by routine index
    bool Initialised = false;
};

// The frames of the calls in progress: one block of fixed capacity, reserved once (the
// system gives its pages only as calls reach them), so a frame never moves and a push is
// a store through a pointer.
template <class T> class FrameStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit FrameStack(size_t capacity) {
        data_ = static_cast<T *>(std::malloc(capacity * sizeof(T)));
        if (!data_)
            throw std::bad_alloc();
        end_ = data_;
        limit_ = data_ + capacity;
    }
    FrameStack(const FrameStack &) = delete;
    FrameStack &operator=(const FrameStack &) = delete;
    ~FrameStack() { std::free(data_); }
    // False when the stack is full.
    bool push_back(const T &v) noexcept {
        if (end_ == limit_)
            return false;
        *end_++ = v;
        return true;
    }
    void pop_back() noexcept { --end_; }
    void resize(size_t n) noexcept { end_ = data_ + n; } // shrinks only
    T &back() noexcept { return end_[-1]; }
    const T &back() const noexcept { return end_[-1]; }
    T &operator[](size_t k) noexcept { return data_[k]; }
    const T &operator[](size_t k) const noexcept { return data_[k]; }
    size_t size() const noexcept { return size_t(end_ - data_); }
    bool empty() const noexcept { return end_ == data_; }
    T *data() noexcept { return data_; }
    // The dispatch loop walks the frames by pointer: the first free frame, and the end of
    // the block.
    T *end() noexcept { return end_; }
    void setEnd(T *e) noexcept { end_ = e; }
    T *limit() noexcept { return limit_; }

private:
    T *data_ = nullptr;
    T *end_ = nullptr;
    T *limit_ = nullptr;
};

class Vm {
public:
    explicit Vm(Engine &engine);
    ~Vm();
    // Calls routine of unit with args and runs it to its end; the routine's result.
    // Throws ScriptError for an uncaught script exception or a halt.
    // When writeBack is given and the routine's first parameter is a var parameter, its final
    // value is written there.
    Variant Call(LinkedUnit &unit, uint32_t routine, const Variant *args, int argc,
                 Variant *writeBack = nullptr);

private:
    friend class Debugger;
    struct Frame {
        LinkedUnit *unit;
        const Routine *routine;
        const Instr *pc;
        Variant *base;
        Variant *result; // where the result goes: the first argument's slot (it replaces the
                         // arguments) or the slot after the parameters
        uint32_t link;   // frame of the enclosing routine's run (nested routines), or kNoLink
        // The return from this frame takes the general way: the run's first frame, a caller
        // of another unit, or a debugger that follows frames. Calls within a unit leave it 0.
        uint32_t generalReturn;
    };
    static constexpr uint32_t kNoLink = UINT32_MAX;
    struct Handler {
        size_t frame;
        const Instr *pc;
        Variant *sp;
    };

    void run(size_t entryFrame);
    void execute(size_t entryFrame);
    // Pushes the frame of a call of r whose arguments start at base; its result goes to
    // base (drop: it replaces the arguments) or after the parameters. The new frame.
    Frame *pushFrame(LinkedUnit *unit, const Routine *r, Variant *base, bool drop = false);
    // The uncommon cases of a push: an external routine, too many frames or too little
    // stack (raise), or stack to commit first.
    [[gnu::noinline, gnu::cold]] void pushFrameSlow(const Routine *r, Variant *need);
    [[noreturn, gnu::noinline, gnu::cold]] void frameError(const Routine *r);
    // The frame of the run of r's enclosing routine that a call from the current frame
    // reaches, or kNoLink.
    uint32_t linkFor(const LinkedUnit *unit, const Routine *r) const;
    // The local slot of the routine `hops` levels around the current frame's.
    Variant &upLocal(uint32_t hops, uint32_t slot);
    // Converts the exception in flight to a script exception object.
    Variant currentException(const Frame &f);
    // Where eo was raised (the statement of f's pc), the first time it is raised.
    void noteRaise(ExceptionObject &eo, const Frame &f);
    // Hands exc to the innermost handler of the run that started at entryFrame: drops the
    // frames above the handler's, releases their values and puts exc on the handler's stack
    // (sp_ above it). False when the run has no handler left.
    bool catchInRun(Variant &exc, size_t entryFrame);
    // A raise of the exception object at sp_ by the current frame: handled within the run
    // (frames_ and sp_ are the handler's on return), else thrown out of it as a C++ exception.
    [[gnu::noinline]] void raiseAt(size_t entryFrame);
    [[noreturn]] void uncaught(const Variant &exc);

    // Reads member name of obj into out (which may be obj itself).
    void getMember(LinkedUnit &u, uint32_t name, const Variant &obj, Variant &out);
    void getMemberSlow(LinkedUnit &u, uint32_t name, ScriptObject *so, const MemberCache &c,
                       Variant &out);
    void setMember(LinkedUnit &u, uint32_t name, Variant *sp);
    // Calls method name on sp[-argc-1] with argc arguments; result into *sp.
    void callMethod(LinkedUnit &u, uint32_t name, Variant *sp, int argc);
    void callClassMethod(LinkedUnit &u, uint32_t imp, uint32_t name, Variant *sp, int argc);
    void getIndexed(LinkedUnit &u, uint32_t name, Variant *sp, int count, bool hasName);
    void setIndexed(LinkedUnit &u, uint32_t name, Variant *sp, int count, bool hasName);
    // *out := c[x] as GETIX reads it (arrays, strings, default properties); out[1..2] are
    // scratch.
    [[gnu::noinline]] void elementOf(LinkedUnit &u, const Variant &c, const Variant &x,
                                     Variant *out);
    void callHost(const MethodDef &m, Variant *args, int argc, Variant *result, ScriptObject *self);
    const MemberCache &lookup(LinkedUnit &u, uint32_t name, const ScriptObject *so);
    const MemberCache &lookupSlow(LinkedUnit &u, uint32_t name, const ScriptObject *so);
    // ObjectOf with a one-entry cache: loops read members of the same object again and again.
    ScriptObject *objectOf(const Variant &v);
    ScriptObject *objectOfSlow(const Variant &v);
    // EOutOfMemory when joining two strings would pass the engine's limit.
    void checkConcat(const Variant &a, const Variant &b);
    [[gnu::noinline]] void checkConcatSlow(const Variant &a, const Variant &b);
    // Records are values: assigning a shared record stores a copy of it.
    void copyRecord(Variant &v);

    // The rare instructions' bodies, kept out of the dispatch loop (Vm.cpp, before execute).
    // Each is entered after the loop saved pc and sp; those given sp return the new top.
    [[gnu::cold, gnu::noinline]] void hookPause();
    [[gnu::cold, gnu::noinline]] bool hasMember(LinkedUnit &u, uint32_t name, const Variant &v);
    [[gnu::cold, gnu::noinline]] Variant *newArray(Variant *sp, int n);
    [[gnu::cold, gnu::noinline]] Variant *makeArray(LinkedUnit &u, Instr i, Variant *sp);
    [[gnu::cold, gnu::noinline]] void getHostVar(const ResolvedImport &im, Variant *out);
    [[gnu::cold, gnu::noinline]] void setHostVar(const ResolvedImport &im, Variant *value);
    [[gnu::noinline]] void setIndexedIn(LinkedUnit &u, Variant &target, Variant *sp, int n);

    Engine &engine_;
    // The value stack: address space reserved once (so frames never move), its Variants
    // made as calls reach deeper (committed_ is the end of those made so far).
    Variant *stack_ = nullptr;
    Variant *committed_ = nullptr;
    Variant *stackEnd_ = nullptr;
    Variant *stackCheck_ = nullptr; // the lower of committed_ and stackEnd_: one test a call
    [[gnu::noinline]] void growStack(Variant *need);
    Variant *sp_ = nullptr;
    FrameStack<Frame> frames_; // the innermost call last
    std::vector<Handler> handlers_;
    VarObjectRef<VarObject> lastObj_; // cache of objectOf, cleared after each run
    ScriptObject *lastSo_ = nullptr;
    uint32_t lastByRef_ = 0; // by-reference mask of the last dynamic call
    int lastArgc_ = 0;
};

// v moved by delta ordinal steps (Succ, Pred, Inc, Dec): a character (a string of one)
// gives the character delta codes on (ERangeError beyond #0..#65535), anything else v + delta.
Variant StepOrdinal(const Variant &v, const Variant &delta);

// Element ix[0..count) of an array, continuing into the arrays held by its elements when
// there are more indexes than dimensions (a[i, j] on an array of arrays).
Variant GetNested(const Variant &arr, const int32_t *ix, int count);
void PutNested(Variant &arr, const Variant &value, const int32_t *ix, int count);
// An array of arrays with these bounds (one array level per dimension).
Variant NewNestedArray(const VarArrayBound *bounds, int dims, TVarType elem);

// Sets every element of an array of arrays to a copy of proto (records copied, owned by
// owner).
void FillWithCopies(Variant &arr, const Variant &proto,
                    const std::shared_ptr<const Library> &owner);

// Replaces the Unassigned elements of an array of arrays with copies of the record proto.
void FillEmptyWithCopies(Variant &arr, const Variant &proto);

// Elements of an array with these bounds (saturating: UINT64_MAX when it overflows; 0 for
// an empty dimension).
uint64_t ElementCount(const std::vector<VarArrayBound> &bounds);

// A set operation on two arrays holding sets: OP_ADD union, OP_SUB difference, OP_MUL
// intersection, OP_EQ / OP_NE equality, OP_LE / OP_GE subset and superset.
Variant SetOperation(Opcode op, const Variant &a, const Variant &b);

// The script object held by v, checked: not nil, not freed. Raises otherwise.
ScriptObject *ObjectOf(const Variant &v);

} // namespace nv::engine
