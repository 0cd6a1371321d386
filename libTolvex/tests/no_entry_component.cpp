// A shared library without an entry point, which the stand-in must refuse.
extern "C" __attribute__((visibility("default"))) int not_a_component() {
    return 1;
}
