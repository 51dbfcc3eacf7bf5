// The module's own name for the C library's error stream. The TIFF library, libjpeg and libpng
// linked into the module were compiled for programs: they name stderr as a program does, which
// a loadable module cannot take from the C library. This definition (private to the module, as
// everything in its libraries) is the same stream: the C library's stderr is its standard error
// file object.
#include <cstdio>

extern "C" {
extern FILE _IO_2_1_stderr_;
FILE *stderr = &_IO_2_1_stderr_;
}
