// Handlers of objects that this build does not carry yet. Each is a weak definition: the
// object's own folder defines the real handler, which replaces it at link time. Until
// then the object answers as an unknown one would, with status 1.
#include <cstdio>

namespace {

[[maybe_unused]] int object_missing(const char *name) {
    fprintf(stderr, "Object \"%s\" is not supported by this build of zn.\n", name);
    return -1;
}

} // namespace

#define ZN_MISSING_OBJECT(handler, name)                                                           \
    __attribute__((weak)) int handler(int, char **) {                                              \
        return object_missing(name);                                                               \
    }

