// Serializer: compiled units to bytes and back.
//
// A stream holds one compiled unit (a unit script or a main script):
//   header   magic "NVCU", format version, engine options, dialect, fingerprint of the
//            libraries and host names the code was compiled against, body size, checksum
//   body     unit name, constant pool, member names, global names, imports by name, uses,
//            exports, routine table (with each routine's code), line tables, debug section
//            (source names)
// Loading checks the header against the engine instance that is to run the code, then
// verifies every index, jump target and stack depth before the unit is used, so damaged or
// foreign bytes give ECodeStreamError, never a crash.
#pragma once

#include "foundation/nvExceptions.h"
#include "scripting/engine/Compiler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv::engine {

class Engine;

// Compiled code that cannot be saved, or bytes that do not load.
class ECodeStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
    const char *ClassName() const noexcept override { return "ECodeStreamError"; }
};

constexpr uint16_t kCodeStreamVersion = 3;

// What a unit's code depends on besides its text. Code is only loaded into an engine
// instance whose key equals the one it was saved with.
struct CodeStreamKey {
    uint8_t Options = 0; // the four engine options, one bit each
    uint8_t Dialect = 0; // the script's language: 0 Pascal, 1 Basic
    uint64_t Fingerprint = 0;
    bool operator==(const CodeStreamKey &) const = default;
};

// The key of an engine instance: its options, the names of its libraries in order and the
// names of the objects and variables the host added.
CodeStreamKey CodeStreamKeyOf(const Engine &e, uint8_t dialect = 0);

// The unit's bytes. Raises ECodeStreamError for a unit a stream cannot carry (object or
// array constants, record types the script declares): such code is compiled at every run.
std::string SaveCompiledUnit(const CompiledUnit &unit, const CodeStreamKey &key);

// Reads and verifies a unit. Raises ECodeStreamError with the reason for a stream of another
// format version, another key, damaged bytes (checksum; skipped when checkSum is false) or
// code that does not verify.
std::shared_ptr<const CompiledUnit>
LoadCompiledUnit(std::string_view bytes, const CodeStreamKey &key, bool checkSum = true);

// Checks every routine of the unit: pool, slot, routine, import and name indexes, jump
// targets on instruction boundaries, and the operand stack depth on every path against
// the routine's MaxStack. Raises ECodeStreamError.
void VerifyCompiledUnit(const CompiledUnit &unit);

// Checks the calls of verified code into other units against those units' routines (the
// argument count must be the routine's parameter count). Raises ECodeStreamError.
void VerifyUnitCalls(const CompiledUnit &unit,
                     const std::vector<std::shared_ptr<const CompiledUnit>> &units);

} // namespace nv::engine
