// The GL modules, their entry-point tables and the headless context on real EGL (Mesa).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_engine/gl/egl_entry_points.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "effect_engine/gl_context.h"
#include "effect_engine/gl_modules.h"
#include "effect_engine/shared_library.h"
#include "engine_fixture.h"
#include "platform/paths.h"

namespace gl = tessan::gl;
using namespace enginetest;

namespace {

// Counts every EGL call the context code makes, forwarding to the real entries, for the life of
// the object; the real entries go back into the table when it ends.
struct EglSpy {
    // The constructor saves the current table entries and swaps in counting wrappers. The saved
    // entries and counters are static, so only one spy may live at a time; a second spy would save
    // the first one's wrappers as the entries to forward to.
    EglSpy() { install(); }
    // Puts the eight saved entries back and clears failEs3, so a later test starts with ES3
    // context creation reaching the real entry.
    ~EglSpy() {
        gl::eglGetDisplay = getDisplay;
        gl::eglGetPlatformDisplayEXT = getPlatformDisplay;
        gl::eglQueryString = queryString;
        gl::eglInitialize = initialize;
        gl::eglMakeCurrent = makeCurrent;
        gl::eglCreateContext = createContext;
        gl::eglCreatePbufferSurface = createPbuffer;
        gl::eglDestroySurface = destroySurface;
        failEs3 = false;
    }
    EglSpy(const EglSpy&) = delete;
    EglSpy& operator=(const EglSpy&) = delete;

    // The wrappers are captureless lambdas, because only those convert to the table's
    // function-pointer types. They therefore cannot hold state, which is why the counter, log and
    // saved entries are static.
    static inline int calls = 0;
    // The log holds surface creations, context requests and surface destructions in call order.
    // Surface handles are written as integers, so a destroy line can be matched against the
    // surface it names.
    static inline std::vector<std::string> log;
    // The entries the wrappers forward to, taken from the table when install runs.
    static inline gl::PFN_eglGetDisplay getDisplay;
    static inline gl::PFN_eglGetPlatformDisplayEXT getPlatformDisplay;
    static inline gl::PFN_eglQueryString queryString;
    static inline gl::PFN_eglInitialize initialize;
    static inline gl::PFN_eglMakeCurrent makeCurrent;
    static inline gl::PFN_eglCreateContext createContext;
    static inline gl::PFN_eglCreatePbufferSurface createPbuffer;
    static inline gl::PFN_eglDestroySurface destroySurface;
    // When set, a context request whose client version is 3 returns EGL_NO_CONTEXT without
    // reaching the real entry, which drives the context code onto its ES2 path.
    static inline bool failEs3 = false;

    // The counter and log are reset before the entries are saved, so calls made before the spy
    // existed are not counted.
    static void install() {
        calls = 0;
        log.clear();
        getDisplay = gl::eglGetDisplay;
        getPlatformDisplay = gl::eglGetPlatformDisplayEXT;
        queryString = gl::eglQueryString;
        initialize = gl::eglInitialize;
        makeCurrent = gl::eglMakeCurrent;
        createContext = gl::eglCreateContext;
        createPbuffer = gl::eglCreatePbufferSurface;
        destroySurface = gl::eglDestroySurface;
        // Each wrapper counts the call, then forwards the same arguments to the saved entry and
        // returns its result.
        gl::eglGetDisplay = [](EGLNativeDisplayType d) {
            ++calls;
            return getDisplay(d);
        };
        gl::eglGetPlatformDisplayEXT = [](EGLenum p, void* d, const EGLint* a) {
            ++calls;
            return getPlatformDisplay(p, d, a);
        };
        gl::eglQueryString = [](EGLDisplay d, EGLint n) {
            ++calls;
            return queryString(d, n);
        };
        gl::eglInitialize = [](EGLDisplay d, EGLint* a, EGLint* b) {
            ++calls;
            return initialize(d, a, b);
        };
        gl::eglMakeCurrent = [](EGLDisplay d, EGLSurface r, EGLSurface w, EGLContext c) {
            ++calls;
            return makeCurrent(d, r, w, c);
        };
        gl::eglCreateContext = [](EGLDisplay d, EGLConfig c, EGLContext s, const EGLint* a) {
            ++calls;
            int version = 0;
            // Reads the attribute list as name/value pairs up to EGL_NONE; a null list leaves the
            // version at 0. For example, {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE} logs "context
            // 3".
            for (const EGLint* p = a; p && *p != EGL_NONE; p += 2) {
                if (p[0] == EGL_CONTEXT_CLIENT_VERSION) version = p[1];
            }
            log.push_back("context " + std::to_string(version));
            // The request is logged before it is refused, so the log shows both the failed ES3
            // attempt and the ES2 one.
            if (failEs3 && version == 3) return EGL_NO_CONTEXT;
            return createContext(d, c, s, a);
        };
        gl::eglCreatePbufferSurface = [](EGLDisplay d, EGLConfig c, const EGLint* a) {
            ++calls;
            // The surface is created before logging so that the handle it returned appears in the
            // line.
            EGLSurface s = createPbuffer(d, c, a);
            log.push_back("surface " + std::to_string(reinterpret_cast<uintptr_t>(s)));
            return s;
        };
        gl::eglDestroySurface = [](EGLDisplay d, EGLSurface s) {
            ++calls;
            log.push_back("destroy " + std::to_string(reinterpret_cast<uintptr_t>(s)));
            return destroySurface(d, s);
        };
    }
};

// ASSERT_TRUE here returns only from this helper; the message carries the reason load_gl_modules
// wrote into why.
void load_modules() {
    std::string why;
    ASSERT_TRUE(load_gl_modules(&why)) << why;
}

}  // namespace

// After a load, both the core entries and the extension entries are filled, and the two lookups
// answer for names in either table.
TEST(GLModules, LoadBesideProgramOrBySystemSearchAndFillBothTables) {
    load_modules();
    EXPECT_TRUE(gl_modules_loaded());
    // The core entries the engine calls, and extension entries reached through eglGetProcAddress.
    EXPECT_NE(gl::eglGetDisplay, nullptr);
    EXPECT_NE(gl::eglCreatePbufferSurface, nullptr);
    EXPECT_NE(gl::eglGetPlatformDisplayEXT, nullptr);
    EXPECT_NE(gl::glTexImage2D, nullptr);
    EXPECT_NE(gl::glReadPixels, nullptr);
    // The tables hold the entries the engine calls; the effect library looks up its own.
    EXPECT_NE(gles_lookup("glDispatchCompute"), nullptr);  // GLES 3.1 core
    EXPECT_NE(egl_lookup("eglInitialize"), nullptr);
    EXPECT_NE(gles_lookup("glGenerateMipmap"), nullptr);
}

// Replaces the lookups with fakes to check that the loaders ask for each name exactly once and
// that names the lookup cannot resolve stay null.
TEST(GLModules, LoadersAskEveryNameOnceAndLeaveUnknownNamesNull) {
    load_modules();
    // The tables are the process's: the modules' entries go back into them when the test ends.
    struct Restore {
        // Reloads both tables from the modules' own lookups when the test ends, even after a
        // failed expectation, so that later tests get real entries again.
        ~Restore() {
            gl::load_egl_entry_points(egl_lookup);
            gl::load_gles_entry_points(gles_lookup);
        }
    } restore;
    // Static so that the captureless loader lambda can reach it; it is cleared on each run.
    static std::vector<std::string> asked;
    asked.clear();
    gl::load_egl_entry_points([](const char* name) -> void* {
        asked.push_back(name);
        // Only eglGetError resolves. The address returned serves here only as a non-null value.
        return std::string(name) == "eglGetError" ? reinterpret_cast<void*>(&asked) : nullptr;
    });
    // The number of names asked must equal the loader's own count. After sorting, no two adjacent
    // names may be equal, so no name is asked twice.
    EXPECT_EQ(static_cast<int>(asked.size()), gl::load_egl_entry_points_count());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
    EXPECT_NE(gl::eglGetError, nullptr);
    EXPECT_EQ(gl::eglGetDisplay, nullptr);
    // The missing-names text lists every name that did not resolve and leaves out the one that
    // did.
    EXPECT_NE(gl::load_egl_entry_points_missing().find("eglGetDisplay"), std::string::npos);
    EXPECT_EQ(gl::load_egl_entry_points_missing().find("eglGetError"), std::string::npos);
    // A lookup that returns null for every name leaves the GLES entries null as well.
    gl::load_gles_entry_points([](const char*) -> void* { return nullptr; });
    EXPECT_EQ(gl::glTexImage2D, nullptr);
}

TEST(GLModules, MissingModuleOrEntryFailsCreationClearlyAndCallsNothing) {
    // Loading first means these cases start from a process whose modules are already loaded, and a
    // failed load must leave gl_modules_loaded false.
    load_modules();  // a process whose modules loaded before
    struct Case {
        const char* egl;
        const char* gles;
        const char* says;
    } cases[] = {
        {"/nonexistent/libEGL.so.1", kGlesModuleName, "EGL module not loaded"},
        {kEglModuleName, "libm.so.6", "GL entry points missing: glGetString"},
    };
    // The first case names a path that does not exist. The second loads a real library that has no
    // GL entries, so the load succeeds but glGetString is reported missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.egl) + " " + c.gles);
        ScopedGLModules modules(c.egl, c.gles);
        // The record starts before creation, so any libeffect call made during the failed creation
        // would show in record_lines.
        record_start();
        testing::internal::CaptureStdout();
        int status = 0;
        // The engine is dereferenced below, so the failed creation must still return an engine
        // object, with a nonzero status and null handles.
        EffectEngine* engine = create_engine(320, 240, &status);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(status, 0);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(gl_modules_loaded());
        EXPECT_EQ(engine->face, nullptr);
        EXPECT_EQ(engine->hand, nullptr);
        EXPECT_EQ(engine->glContext, nullptr);
        EXPECT_TRUE(record_lines().empty());
        // Nothing GL runs on such an engine.
        std::vector<uint8_t> in(320 * 240 * 4, 7), outbuf(320 * 240 * 4, 9);
        EXPECT_FALSE(effect_engine_effects_active(engine));
        // Render fails on such an engine and leaves the output untouched; its first byte stays 9.
        EXPECT_NE(effect_engine_render(engine, in.data(), outbuf.data()), 0);
        EXPECT_EQ(outbuf[0], 9);
        effect_engine_free(engine);
    }
    // With its own modules back the process loads them again.
    load_modules();
    EXPECT_NE(gl::eglGetDisplay, nullptr);
}

TEST(SharedLibrary, SearchTypesAndFailedLoads) {
    // The library in the program's own directory serves as a module found by its full path.
    const std::string beside = tessan::platform::program_dir() + "/libeffect_testing.so";
    struct Case {
        std::string name;
        int type;
        bool loads;
    } cases[] = {
        {"libEGL.so.1", angle::SharedLibrary::kSearchSystem, true},
        {beside, angle::SharedLibrary::kSearchFullPath, true},
        {"libEGL.so.1", angle::SharedLibrary::kSearchFullPath, false},  // not a path
        {beside, angle::SharedLibrary::kSearchSystem, false},           // not a bare name
        {"/nonexistent/libEGL.so.1", angle::SharedLibrary::kSearchFullPath, false},
        {"libEGL.so.1", 2, false},
        {"", angle::SharedLibrary::kSearchSystem, false},
        {std::string(1100, 'a'), angle::SharedLibrary::kSearchSystem, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 60) + " type " + std::to_string(c.type));
        angle::SharedLibrary lib(c.name.c_str(), c.type);
        // The handle and the error agree: a load gives a handle and an empty error, and a failure
        // gives a null handle and a non-empty error.
        EXPECT_EQ(lib.moduleHandle() != nullptr, c.loads);
        EXPECT_EQ(lib.loadError().empty(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(lib.lookupSymbol("eglGetDisplay"), nullptr);
        }
    }
    // A loaded library resolves a real entry and returns null for a name it does not export.
    angle::SharedLibrary egl("libEGL.so.1", angle::SharedLibrary::kSearchSystem);
    EXPECT_NE(egl.lookupSymbol("eglGetDisplay"), nullptr);
    EXPECT_EQ(egl.lookupSymbol("eglNoSuchEntry"), nullptr);
}

TEST(ProgramDirectory, ResourceRootAndModulePaths) {
    const std::string root = resource_root();
    // The root is the program directory with a trailing slash.
    EXPECT_EQ(root, tessan::platform::program_dir() + "/");
    // module_file_path turns a backslash-separated UTF-16 relative path into a slash-separated
    // path under the root. The result is released with std::free.
    char* path = module_file_path(u"resource\\material\\BeautyResource.bundle\\IESBeauty");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), root + "resource/material/BeautyResource.bundle/IESBeauty");
    std::free(path);
    // A null path gives a null result.
    EXPECT_EQ(module_file_path(nullptr), nullptr);
}

TEST(GLContextTest, HeadlessContextInitialisesOnceAndMakesCurrent) {
    load_modules();
    GLContext context;
    // The values before initialisation are ES version 2 at 1280x720.
    EXPECT_EQ(context.esVersion, 2);
    EXPECT_EQ(context.width, 1280);
    EXPECT_EQ(context.height, 720);
    testing::internal::CaptureStdout();
    // A null native window gives a headless context, and nativeWindow stays null.
    ASSERT_TRUE(context.initGLContext(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("EGL init with version 1."), std::string::npos) << out;
    EXPECT_NE(out.find("all configs is OK\n"), std::string::npos);
    EXPECT_NE(out.find("Create ES3 Context Success\n"), std::string::npos);
    EXPECT_NE(out.find("initialize success!\n"), std::string::npos);
    // The ES3 attempt succeeded, so esVersion was raised from 2 to 3.
    EXPECT_EQ(context.esVersion, 3);
    EXPECT_TRUE(context.initialized);
    EXPECT_EQ(context.nativeWindow, nullptr);
    EXPECT_TRUE(context.makeCurrent());
    // rfind with position 0 is a prefix test, so this checks that the current context reports
    // OpenGL ES 3.x.
    const char* version = reinterpret_cast<const char*>(gl::glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).rfind("OpenGL ES 3", 0), 0u) << version;

    // A second initialisation is refused before any EGL call.
    EglSpy spy;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(context.initGLContext(nullptr));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "u already have glContext, u need releaseGLContext before initGLContext\n");
    EXPECT_EQ(EglSpy::calls, 0);
    EXPECT_TRUE(context.initialized);
}

TEST(GLContextTest, MakeCurrentOnUninitialisedRecordFailsWithoutEgl) {
    load_modules();
    // The spy is installed before the context is built, so EGL calls from the constructor would be
    // counted too.
    EglSpy spy;
    GLContext context;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(context.makeCurrent());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MakeCurrent failed\n");
    EXPECT_EQ(EglSpy::calls, 0);
}

TEST(GLContextTest, FailedEs3ContextDestroysItsSurfaceBeforeTheEs2Attempt) {
    load_modules();
    EglSpy spy;
    // Refuses the ES3 request so that initialisation has to fall back to ES2.
    EglSpy::failEs3 = true;
    GLContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initGLContext(nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Create ES2 Context Success"), std::string::npos) << out;
    EXPECT_EQ(out.find("Create ES3 Context Success"), std::string::npos);
    EXPECT_EQ(context.esVersion, 2);
    const auto& log = EglSpy::log;
    // The order must be: a surface, the ES3 request, destruction of that same surface, a new
    // surface, then the ES2 request. That makes five lines.
    ASSERT_EQ(log.size(), 5u) << testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("surface ", 0), 0u);
    EXPECT_EQ(log[1], "context 3");
    // substr(8) drops the 8-character "surface " prefix and leaves the handle, so the destroy must
    // name the first surface.
    EXPECT_EQ(log[2], "destroy " + log[0].substr(8));
    EXPECT_EQ(log[3].rfind("surface ", 0), 0u);
    EXPECT_EQ(log[4], "context 2");
    // The ES2 context that came out of the fallback can be made current.
    EXPECT_TRUE(context.makeCurrent());
}
