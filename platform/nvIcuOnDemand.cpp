// ICU opened on first use. Case mapping beyond Latin-1 and locale-aware sorting call ICU's
// functions by their own (version-suffixed) names; this file defines those names and hands each
// call to the library, which is opened the first time such a character or comparison comes up
// instead of at every start of the program. Latin-1 case mapping needs no ICU (nvText.h).
// Without the library, case mapping leaves characters as they are and no collator opens (the
// string list then compares ordinally), after one line on stderr.
#include "platform/nvSharedLibrary.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

namespace {

#define NV_ICU_UC_ENTRIES(X)                                                                       \
    X(u_toupper)                                                                                   \
    X(u_tolower)

#define NV_ICU_I18N_ENTRIES(X)                                                                     \
    X(ucol_open)                                                                                   \
    X(ucol_setStrength)                                                                            \
    X(ucol_strcoll)                                                                                \
    X(ucol_close)

NV_SHARED_LIBRARY_TABLE(IcuUc, NV_ICU_UC_ENTRIES, NV_ICU_UC_SONAME, false, "case mapping");
NV_SHARED_LIBRARY_TABLE(IcuI18n, NV_ICU_I18N_ENTRIES, NV_ICU_I18N_SONAME, false,
                        "locale-aware sorting");

bool caseMappingLoaded() {
    return IcuUc::Library().load();
}

} // namespace

extern "C" {

UChar32 u_toupper(UChar32 c) {
    // Called per character: the entry point is read once.
    static const auto f = caseMappingLoaded() ? NV_ENTRY(IcuUc, u_toupper) : nullptr;
    return f ? f(c) : c;
}

UChar32 u_tolower(UChar32 c) {
    static const auto f = caseMappingLoaded() ? NV_ENTRY(IcuUc, u_tolower) : nullptr;
    return f ? f(c) : c;
}

UCollator *ucol_open(const char *loc, UErrorCode *status) {
    if (!IcuI18n::Library().load()) {
        if (status && U_SUCCESS(*status))
            *status = U_FILE_ACCESS_ERROR;
        return nullptr;
    }
    return NV_ENTRY(IcuI18n, ucol_open)(loc, status);
}

// A collator exists only when the library is loaded.
void ucol_setStrength(UCollator *coll, UCollationStrength strength) {
    if (coll)
        NV_ENTRY(IcuI18n, ucol_setStrength)(coll, strength);
}

UCollationResult ucol_strcoll(const UCollator *coll, const UChar *source, int32_t sourceLength,
                              const UChar *target, int32_t targetLength) {
    return NV_ENTRY(IcuI18n, ucol_strcoll)(coll, source, sourceLength, target, targetLength);
}

void ucol_close(UCollator *coll) {
    if (coll)
        NV_ENTRY(IcuI18n, ucol_close)(coll);
}

} // extern "C"
