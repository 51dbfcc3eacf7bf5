// Zip archives as ZipReader opens them (libzip reading through the door's descriptor) and the
// unpacking reads them: any bytes open or are refused, and each entry's name and bytes read to
// their end or fail, whatever the archive's counts, sizes and offsets say.
#include "fuzz/fuzz_input.h"
#include "system/nvZipArchive.h"

#include <zip.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    const std::string path = nv::fuzz::scratch().write(
        "archive.zip", std::string_view(reinterpret_cast<const char *>(Data), Size));
    const nv::ZipReader reader(path);
    zip_t *za = reader.Archive();
    if (!za)
        return 0;
    const zip_int64_t entries = zip_get_num_entries(za, 0);
    char buf[4096];
    for (zip_int64_t i = 0; i < entries && i < 64; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        (void)zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        zip_file_t *f = zip_fopen_index(za, index, 0);
        if (!f)
            continue;
        // At most a MiB of each: what a bomb unpacks to is the unpacker's bound, not the reader's.
        for (zip_int64_t read = 0, n; read < (1 << 20) && (n = zip_fread(f, buf, sizeof buf)) > 0;)
            read += n;
        zip_fclose(f);
    }
    return 0;
}
