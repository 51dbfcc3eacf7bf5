// Fuzz target of the configuration package reader: the header with its hash check, the node
// list and the content sections of a package document; input that starts like a zip archive
// goes through the archive extraction first and each extracted file is read the same way.
#include "config/nvConfigManager.h"
#include "config/nvConfigManager_package_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

using namespace nv;
using namespace nv::package_detail;

namespace {

void read_document(const pugi::xml_document &doc) {
    Tr8PackageInformation info;
    String error;
    ReadHeader(doc, info, error);
    try {
        ListNodes(doc, true);
    } catch (const std::exception &) {
    }
    String infoText;
    for (pugi::xml_node s = doc.document_element().first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || ElementName(s) != u"CONTENT")
            continue;
        try {
            CollectSection(s, u"fuzz/", info.FormatVersion, infoText);
        } catch (const std::exception &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        char name[] = "/tmp/nv-fuzz-package-XXXXXX.zip";
        const int fd = ::mkstemps(name, 4);
        if (fd < 0)
            return 0;
        const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
        ::close(fd);
        if (written) {
            try {
                TnvPackageArchive archive;
                archive.Extract(Utf8ToString(name));
                for (const String &file : archive.Files()) {
                    pugi::xml_document doc;
                    if (doc.load_file(StringToUtf8(file).c_str(), kParseOptions))
                        read_document(doc);
                }
            } catch (const std::exception &) {
            }
        }
        ::unlink(name);
        return 0;
    }
    pugi::xml_document doc;
    if (doc.load_buffer(data, size, kParseOptions))
        read_document(doc);
    return 0;
}
