// libzip opened on first use. The ZIP functions of TnvFiles and the configuration packages
// call libzip's functions by their own names; this file defines those names and hands each
// call to the library, opened the first time an archive is read or written instead of at
// every start of the program (libzip brings libcrypto along). When the library cannot be
// opened, each call fails the way libzip reports failure, after one line on stderr.
#include "platform/shared_library.h"

#include <zip.h>

namespace {

#define NV_ZIP_ENTRIES(X)                                                                          \
    X(zip_close)                                                                                   \
    X(zip_discard)                                                                                 \
    X(zip_fclose)                                                                                  \
    X(zip_file_add)                                                                                \
    X(zip_fopen_index)                                                                             \
    X(zip_fread)                                                                                   \
    X(zip_get_name)                                                                                \
    X(zip_get_num_entries)                                                                         \
    X(zip_open)                                                                                    \
    X(zip_set_archive_comment)                                                                     \
    X(zip_source_buffer)                                                                           \
    X(zip_source_free)                                                                             \
    X(zip_stat_index)

NV_SHARED_LIBRARY_TABLE(Zip, NV_ZIP_ENTRIES, NV_ZIP_SONAME, false, "ZIP archives");

bool loaded() {
    return Zip::Library().load();
}

} // namespace

extern "C" {

int zip_close(zip_t *archive) {
    return loaded() ? NV_ENTRY(Zip, zip_close)(archive) : -1;
}
void zip_discard(zip_t *archive) {
    if (loaded())
        NV_ENTRY(Zip, zip_discard)(archive);
}
int zip_fclose(zip_file_t *file) {
    return loaded() ? NV_ENTRY(Zip, zip_fclose)(file) : ZIP_ER_INTERNAL;
}
zip_int64_t zip_file_add(zip_t *archive, const char *name, zip_source_t *source,
                         zip_flags_t flags) {
    return loaded() ? NV_ENTRY(Zip, zip_file_add)(archive, name, source, flags) : -1;
}
zip_file_t *zip_fopen_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags) {
    return loaded() ? NV_ENTRY(Zip, zip_fopen_index)(archive, index, flags) : nullptr;
}
zip_int64_t zip_fread(zip_file_t *file, void *buf, zip_uint64_t n) {
    return loaded() ? NV_ENTRY(Zip, zip_fread)(file, buf, n) : -1;
}
const char *zip_get_name(zip_t *archive, zip_uint64_t index, zip_flags_t flags) {
    return loaded() ? NV_ENTRY(Zip, zip_get_name)(archive, index, flags) : nullptr;
}
zip_int64_t zip_get_num_entries(zip_t *archive, zip_flags_t flags) {
    return loaded() ? NV_ENTRY(Zip, zip_get_num_entries)(archive, flags) : -1;
}
zip_t *zip_open(const char *path, int flags, int *error) {
    if (loaded())
        return NV_ENTRY(Zip, zip_open)(path, flags, error);
    if (error)
        *error = ZIP_ER_INTERNAL;
    return nullptr;
}
int zip_set_archive_comment(zip_t *archive, const char *comment, zip_uint16_t length) {
    return loaded() ? NV_ENTRY(Zip, zip_set_archive_comment)(archive, comment, length) : -1;
}
zip_source_t *zip_source_buffer(zip_t *archive, const void *data, zip_uint64_t length, int freep) {
    return loaded() ? NV_ENTRY(Zip, zip_source_buffer)(archive, data, length, freep) : nullptr;
}
void zip_source_free(zip_source_t *source) {
    if (loaded())
        NV_ENTRY(Zip, zip_source_free)(source);
}
int zip_stat_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t *st) {
    return loaded() ? NV_ENTRY(Zip, zip_stat_index)(archive, index, flags, st) : -1;
}

} // extern "C"
