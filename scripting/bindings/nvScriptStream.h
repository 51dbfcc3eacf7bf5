// The script class TStream: a byte stream that lives inside a host object (the body stream of
// an HTTP request or response), with Position, Size, Read, Write and Seek as the platform's
// memory stream has them. The object reaches nothing once the object holding the stream is
// freed.
#pragma once

#include "scripting/engine/Binding.h"

#include <sstream>

namespace nv {

struct TnvScriptStream {
    TnvScriptStream() = delete;
    // Seek origins (the platform's soFromBeginning, soFromCurrent, soFromEnd).
    enum : int32_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
    // Adds the class TStream and the seek origin constants to lib.
    static void AddTo(engine::Library &lib);
    // A script object of the class TStream of lib (AddTo) for Stream, which is a part of the
    // script object Owner: once Owner is freed, or reaches no host instance itself, the stream
    // object reaches nothing.
    static Variant PartOf(const engine::Library &lib, std::stringstream &Stream, VarObject *Owner);

    // The operations, on a stream whose reading and writing positions are kept together and
    // stay within its content (0 to Size).
    static int64_t Size(std::stringstream &s);
    // Cuts the content at NewSize bytes or extends it with zero bytes (a negative size is 0);
    // the position stays, but not beyond the new end.
    static void SetSize(std::stringstream &s, int64_t NewSize);
    static int64_t Position(std::stringstream &s);
    // Moves to Pos, kept within 0 and Size.
    static void SetPosition(std::stringstream &s, int64_t Pos);
    // Moves to Offset from the start, the position or the end (kept within 0 and Size); the
    // new position. Another origin raises.
    static int64_t Seek(std::stringstream &s, int64_t Offset, int32_t Origin);
    // Up to Count bytes from the position into Buffer (a byte string); the number read.
    static int32_t Read(std::stringstream &s, Variant &Buffer, int32_t Count);
    // The first Count bytes of Buffer (at most all of them) at the position, over what is
    // there and beyond the end; the number written.
    static int32_t Write(std::stringstream &s, const Variant &Buffer, int32_t Count);
};

} // namespace nv
