// Compressed strings (zlib with the length inside), GUID texts and the default placeholders
// ("%date", "%user", ...) of TnvStrings.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "platform/nvProcessState.h"

#include <functional>

namespace nv {

// Names that the default placeholders insert. The system utilities install their own
// functions at start-up; until then POSIX lookups serve (login name, host name, FQDN).
struct PlaceholderNameSource {
    std::function<String()> UserName;          // login name of the current user
    std::function<String()> ComputerName;      // name of this computer
    std::function<String()> UserPrincipalName; // user@dns-domain, empty when unknown
    std::function<String()> ComputerDnsName;   // fully qualified DNS name
};
// Replaces the name source; empty members keep the POSIX lookups. Returns the source installed
// before.
PlaceholderNameSource SetPlaceholderNameSource(PlaceholderNameSource source);

// Installs a name source until the end of the scope, then the one in use before (tests).
using ScopedPlaceholderNameSource =
    ScopedProcessState<PlaceholderNameSource, &SetPlaceholderNameSource>;

// The compressed-string and placeholder methods of TnvStrings (TnvStrings derives from this).
struct TnvStringsCompress {
    TnvStringsCompress() = delete;
    // New GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, 38 characters.
    static AnsiString CreateGuidStr();
    // New id: a GUID's 32 upper-case hex digits without braces and hyphens.
    static TIdType CreateId();
    // One zlib stream (level 9, 32 KiB window) of the 4-byte little-endian length of S
    // followed by the bytes of S. Never empty.
    static AnsiString CompressString(const AnsiString &S);
    // The bytes of a compressed string. EZDecompressionError when S is not a zlib stream, is
    // cut short, or its length field is negative or larger than the data it holds.
    static AnsiString DecompressString(const AnsiString &S);
    // Text with every default placeholder (lower-case or upper-case form) replaced, in the
    // fixed order of the table; empty UserName/HostName take the system's names.
    static String CheckDefaultPlaceHolders(const String &Text, const String &UserName = {},
                                           const String &HostName = {});
};

} // namespace nv
