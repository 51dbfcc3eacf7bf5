// A raw call with a folder's descriptor outside the door.
#include <fcntl.h>
#include <unistd.h>

struct Held {
    int fd() const;
};

void drop(const Held &in, const char *name) {
    ::unlinkat(in.fd(), name, 0);
}

void settle(const Held &in, const char *from, const char *to) {
    ::renameat(in.fd(), from, in.fd(), to);
}
