// The script class TStream over a string stream held by a host object.
#include "scripting/bindings/nvScriptStream.h"

#include <algorithm>
#include <string>

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;

// The stream inside another script object: no instance once that object is freed or itself
// reaches nothing (a request inside a freed HTTP client).
class ScriptStreamPartObject : public engine::HostObject {
public:
    // The cast is made once. It gives null for an owner that is not a ScriptObject, and then only
    // the owner's own life is checked.
    ScriptStreamPartObject(const ClassDef *cls, std::stringstream *s, VarObject *owner)
        : HostObject(cls, s, false), owner_(owner),
          ownerScript_(dynamic_cast<engine::ScriptObject *>(owner)) {}
    void *Instance() const noexcept override {
        // The order matters: ownerScript_ is a raw pointer to the same object as owner_, so it may
        // be followed only after owner_ is known to be set and not dead. Asking the owner for its
        // Instance() carries the check up through nested parts.
        if (!owner_.get() || owner_->IsDead() || (ownerScript_ && !ownerScript_->Instance()))
            return nullptr;
        return HostObject::Instance();
    }

private:
    VarObjectRef<VarObject> owner_;
    engine::ScriptObject *ownerScript_;
};

// Both positions (reading and writing) at p, which lies within the content.
void script_stream_move(std::stringstream &s, int64_t p) {
    // A seek does nothing while the fail bit is set, so the state is cleared first.
    s.clear();
    s.seekg(std::streamoff(p));
    s.seekp(std::streamoff(p));
}

int64_t script_stream_clamp(int64_t p, int64_t size) {
    return std::clamp<int64_t>(p, 0, size);
}

} // namespace

int64_t TnvScriptStream::Size(std::stringstream &s) {
    return int64_t(s.view().size());
}

int64_t TnvScriptStream::Position(std::stringstream &s) {
    // tellg gives -1 on a failed stream, hence the clear. The reading position stands for both.
    s.clear();
    const auto p = s.tellg();
    return p < 0 ? 0 : int64_t(p);
}

void TnvScriptStream::SetSize(std::stringstream &s, int64_t NewSize) {
    // The position is taken first, because str() below resets it. With 10 bytes and position 8, a
    // NewSize of 5 leaves position 5, and 20 keeps 8.
    const int64_t pos = Position(s);
    std::string content(s.view());
    content.resize(size_t(std::max<int64_t>(NewSize, 0)), '\0');
    const int64_t size = int64_t(content.size());
    s.str(std::move(content));
    script_stream_move(s, std::min(pos, size));
}

void TnvScriptStream::SetPosition(std::stringstream &s, int64_t Pos) {
    script_stream_move(s, script_stream_clamp(Pos, Size(s)));
}

int64_t TnvScriptStream::Seek(std::stringstream &s, int64_t Offset, int32_t Origin) {
    int64_t base;
    switch (Origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = Position(s);
        break;
    case soFromEnd:
        base = Size(s);
        break;
    default:
        // Raised before any move, so the position is unchanged.
        throw Exception(std::string_view("Invalid seek origin " + std::to_string(Origin)));
    }
    int64_t target;
    // Offset comes from the script and may be huge: from position 5, an Offset of INT64_MAX
    // overflows, becomes INT64_MAX and is then clamped to Size.
    if (__builtin_add_overflow(base, Offset, &target))
        target = Offset < 0 ? 0 : INT64_MAX;
    const int64_t p = script_stream_clamp(target, Size(s));
    script_stream_move(s, p);
    return p;
}

int32_t TnvScriptStream::Read(std::stringstream &s, Variant &Buffer, int32_t Count) {
    const int64_t pos = Position(s);
    // Relies on the position never exceeding Size, as clamp needs an upper bound of at least 0.
    // With Size 10, position 8 and Count 5, n is 2.
    const int64_t n = std::clamp<int64_t>(Count, 0, Size(s) - pos);
    AnsiString bytes(size_t(n), '\0');
    if (n > 0) {
        s.clear();
        s.seekg(std::streamoff(pos));
        s.read(bytes.data(), std::streamsize(n));
    }
    // read() advances only the reading position; this brings the writing position along.
    script_stream_move(s, pos + n);
    Buffer = Variant::FromAnsiString(std::move(bytes));
    return int32_t(n);
}

int32_t TnvScriptStream::Write(std::stringstream &s, const Variant &Buffer, int32_t Count) {
    const AnsiString bytes = Buffer.Deref().AsAnsiString();
    const int64_t n = std::clamp<int64_t>(Count, 0, int64_t(bytes.size()));
    const int64_t pos = Position(s);
    if (n > 0) {
        s.clear();
        s.seekp(std::streamoff(pos));
        s.write(bytes.data(), std::streamsize(n));
    }
    // write() may have extended the content, so pos + n is within it: 5 bytes at position 8 of 10
    // replace 2, append 3 and leave position and Size at 13.
    script_stream_move(s, pos + n);
    return int32_t(n);
}

void TnvScriptStream::AddTo(engine::Library &lib) {
    using S = std::stringstream;
    // Binding the class to std::stringstream is what lets the lambdas below take the stream by
    // reference.
    ClassDef &c = lib.AddClass<S>(u"TStream");
    c.AddProperty(
        u"Size", [](S &s) { return Size(s); }, [](S &s, int64_t v) { SetSize(s, v); });
    c.AddProperty(
        u"Position", [](S &s) { return Position(s); }, [](S &s, int64_t v) { SetPosition(s, v); });
    c.AddMethod(u"Seek",
                [](S &s, int64_t Offset, int32_t Origin) { return Seek(s, Offset, Origin); });
    c.AddMethod(u"Read",
                [](S &s, Variant &Buffer, int32_t Count) { return Read(s, Buffer, Count); });
    c.AddMethod(u"Write",
                [](S &s, const Variant &Buffer, int32_t Count) { return Write(s, Buffer, Count); });
    lib.AddConstant(u"soFromBeginning", Variant(int32_t(soFromBeginning)));
    lib.AddConstant(u"soFromCurrent", Variant(int32_t(soFromCurrent)));
    lib.AddConstant(u"soFromEnd", Variant(int32_t(soFromEnd)));
}

Variant TnvScriptStream::PartOf(const engine::Library &lib, std::stringstream &Stream,
                                VarObject *Owner) {
    // The class is found by name, so AddTo must have run on this lib before. The object keeps only
    // a pointer to Stream, which must live as long as Owner does.
    const ClassDef *cls = lib.FindClass(u"TStream");
    return Variant(static_cast<VarObject *>(new ScriptStreamPartObject(cls, &Stream, Owner)));
}

} // namespace nv
