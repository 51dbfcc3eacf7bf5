// libzip opened on first use. The ZIP functions of TnvFiles and the configuration packages
// call libzip's functions by their own names; this file defines those names and hands each
// call to the library, opened the first time an archive is read or written instead of at
// every start of the program (libzip brings libcrypto along). When the library cannot be
// opened, each call fails the way libzip reports failure, after one line on stderr.
#include "platform/nvSharedLibrary.h"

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
    X(zip_open_from_source)                                                                        \
    X(zip_set_archive_comment)                                                                     \
    X(zip_set_file_compression)                                                                    \
    X(zip_source_buffer)                                                                           \
    X(zip_source_buffer_create)                                                                    \
    X(zip_source_free)                                                                             \
    X(zip_source_function_create)                                                                  \
    X(zip_stat_index)

NV_SHARED_LIBRARY_TABLE(Zip, NV_ZIP_ENTRIES, NV_ZIP_SONAME, false, "ZIP archives");

} // namespace

extern "C" {

int zip_close(zip_t *archive) {
    NV_FORWARD(Zip, zip_close, -1, archive);
}
void zip_discard(zip_t *archive) {
    NV_FORWARD_VOID(Zip, zip_discard, archive);
}
int zip_fclose(zip_file_t *file) {
    NV_FORWARD(Zip, zip_fclose, ZIP_ER_INTERNAL, file);
}
zip_int64_t zip_file_add(zip_t *archive, const char *name, zip_source_t *source,
                         zip_flags_t flags) {
    NV_FORWARD(Zip, zip_file_add, -1, archive, name, source, flags);
}
zip_file_t *zip_fopen_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags) {
    NV_FORWARD(Zip, zip_fopen_index, nullptr, archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t *file, void *buf, zip_uint64_t n) {
    NV_FORWARD(Zip, zip_fread, -1, file, buf, n);
}
const char *zip_get_name(zip_t *archive, zip_uint64_t index, zip_flags_t flags) {
    NV_FORWARD(Zip, zip_get_name, nullptr, archive, index, flags);
}
zip_int64_t zip_get_num_entries(zip_t *archive, zip_flags_t flags) {
    NV_FORWARD(Zip, zip_get_num_entries, -1, archive, flags);
}
zip_t *zip_open(const char *path, int flags, int *error) {
    if (Zip::Library().load())
        return NV_ENTRY(Zip, zip_open)(path, flags, error);
    if (error)
        *error = ZIP_ER_INTERNAL;
    return nullptr;
}
zip_t *zip_open_from_source(zip_source_t *source, int flags, zip_error_t *error) {
    NV_FORWARD(Zip, zip_open_from_source, nullptr, source, flags, error);
}
int zip_set_archive_comment(zip_t *archive, const char *comment, zip_uint16_t length) {
    NV_FORWARD(Zip, zip_set_archive_comment, -1, archive, comment, length);
}
int zip_set_file_compression(zip_t *archive, zip_uint64_t index, zip_int32_t comp,
                             zip_uint32_t comp_flags) {
    NV_FORWARD(Zip, zip_set_file_compression, -1, archive, index, comp, comp_flags);
}
zip_source_t *zip_source_buffer(zip_t *archive, const void *data, zip_uint64_t length, int freep) {
    NV_FORWARD(Zip, zip_source_buffer, nullptr, archive, data, length, freep);
}
zip_source_t *zip_source_buffer_create(const void *data, zip_uint64_t length, int freep,
                                       zip_error_t *error) {
    NV_FORWARD(Zip, zip_source_buffer_create, nullptr, data, length, freep, error);
}
zip_source_t *zip_source_function_create(zip_source_callback callback, void *userdata,
                                         zip_error_t *error) {
    NV_FORWARD(Zip, zip_source_function_create, nullptr, callback, userdata, error);
}
void zip_source_free(zip_source_t *source) {
    NV_FORWARD_VOID(Zip, zip_source_free, source);
}
int zip_stat_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t *st) {
    NV_FORWARD(Zip, zip_stat_index, -1, archive, index, flags, st);
}

} // extern "C"
