// A shared library with none of the EGL or OpenGL ES entry points: placed beside a copy of
// TessanProcess under a GL module's file name, it is a graphics library that loads but cannot be
// used.
extern "C" __attribute__((visibility("default"))) int tessan_not_a_gl_module() {
    return 0;
}
