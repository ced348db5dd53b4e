// Creation of the effect engine: GL modules and context, then the matting, face and hand handles
// of the effect library with their models.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/logger.h"
#include "effect_engine/effect_engine.h"
#include "effect_engine/gl/egl_entry_points.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "effect_engine/gl_modules.h"
#include "platform/profile.h"

namespace gl = tessan::gl;

namespace {

constexpr const char* kMattingModel = "resource/model/mattingmodel/tt_matting_v13.0.model";
constexpr const char* kModelDir = "resource/model/";
constexpr const char* kHandDetModel = "resource/model/hand_tv/tt_handtv_hand_det_v7.0.model";
constexpr const char* kHandBoxModel = "resource/model/hand_tv/tt_handtv_hand_box_reg_v10.0.model";
constexpr const char* kHandGestureModel =
    "resource/model/hand_tv/tt_handtv_hand_gesture_v11.6.model";

// Log level 2 with the caller's line and function name.
void log_error(const char* message, unsigned line, const char* function) {
    tessan::log_write(2, message, line, function);
}

// Empty string when the entry point was never loaded or the call returns null, so the result can
// always be printed.
const char* gl_text(GLenum name) {
    const GLubyte* text = gl::glGetString != nullptr ? gl::glGetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Destroys the effect handle only if it was created, then the state; null is accepted.
void destroy_face(FaceState* face) {
    if (face == nullptr) return;
    if (face->effectHandle != nullptr) bef_effect_ai_destroy(face->effectHandle);
    delete face;
}

// Destroys the detector handle only if it was created, then the state; null is accepted.
void destroy_hand(HandState* hand) {
    if (hand == nullptr) return;
    if (hand->handHandle != nullptr) bef_effect_ai_hand_detect_destroy(hand->handHandle);
    delete hand;
}

}  // namespace

// Nothing is created here beyond the engine object; byted_create_handle builds the rest.
EffectEngine* effect_engine_new() {
    return new EffectEngine();
}

// GL objects go first while the context is current, then the library handles, the buffers, the
// context and the engine itself. Null does nothing.
void effect_engine_free(EffectEngine* engine) {
    if (engine == nullptr) return;
    // The face effect's GL objects and the engine's textures go while the context is current.
    GLContext* context = engine->glContext;
    const bool current = context != nullptr && context->initialized && context->makeCurrent();
    // Without a current context the texture and framebuffer names are skipped; everything else is
    // still freed.
    if (current) {
        GLuint textures[2] = {engine->inputTexture, engine->outputTexture};
        gl::glDeleteTextures(2, textures);
        gl::glDeleteFramebuffers(1, &engine->readFramebuffer);
    }
    destroy_face(engine->face);
    destroy_hand(engine->hand);
    if (engine->mattingHandle != nullptr)
        bef_effect_ai_portrait_matting_destroy(engine->mattingHandle);
    // maskBuffer came from calloc and is freed with free; the copy buffers came from new[].
    std::free(engine->maskBuffer);
    delete engine->mattingResult;
    delete[] engine->mattingCopy;
    delete[] engine->gestureCopy;
    delete engine->alphaTarget;
    // The context is released and deleted after every library handle that could use it is gone.
    if (context != nullptr) {
        context->releaseGLContext();
        delete context;
    }
    delete engine;
}

// Builds the engine at width x height: hidden window and GL context, matting handle, effect
// textures, then face and hand handles. Only the matting status is returned; face and hand
// failures are logged and leave those states null, so the engine runs without them.
int byted_create_handle(EffectEngine* engine, int width, int height) {
    if (engine == nullptr || width <= 0 || height <= 0) {
        std::printf("byted_create_handle: no engine or empty frame size\n");
        log_error("byted_create_handle fail!", __LINE__, "byted_create_handle");
        return BEF_RESULT_INVALID_PARAM;
    }
    // Size is stored first because the textures, matting buffers and frame code all read it from
    // the engine.
    engine->width = static_cast<uint32_t>(width);
    engine->height = height;

    const HiddenGLWindow window = create_hidden_gl_window(width, height);
    engine->window = window.window;
    engine->deviceContext = window.deviceContext;
    // When the hidden window did not register, creation ends here with 0 and no context or
    // handles.
    if (!window.registered) return 0;

    // Without its GL modules the library cannot render: fail clearly so the process streams
    // without effects instead of calling entries that were never found.
    std::string why;
    if (!load_gl_modules(&why)) {
        std::printf("byted_create_handle: OpenGL ES is unavailable: %s\n", why.c_str());
        log_error(("load GL modules fail! " + why).c_str(), __LINE__, "byted_create_handle");
        return BEF_RESULT_GL_ERROR;
    }
    // The library resolves its EGL and GLES functions through lookups backed by the modules just
    // loaded.
    bef_effect_ai_load_egl_library_with_func(egl_lookup);
    bef_effect_ai_load_glesv2_library_with_func(gles_lookup);

    engine->glContext = new GLContext();
    // The initialized flag checked below decides whether the GL strings are queried.
    engine->glContext->initGLContext(engine->window);
    engine->glContext->makeCurrent();

    char version[1024];
    std::memset(version, 0, sizeof(version));
    // The buffer is zeroed and its last byte forced to 0, so the print stays terminated whatever
    // the library writes.
    bef_effect_ai_get_version(version, sizeof(version));
    version[sizeof(version) - 1] = '\0';
    std::printf("Effect SDK Version : %s \n", version);
    const bool current = engine->glContext->initialized;
    std::printf("vendor : %s, version : %s; \n", current ? gl_text(GL_VENDOR) : "",
                current ? gl_text(GL_VERSION) : "");

    // Matting goes first because it allocates the mask and the copy buffers the worker threads
    // use; its failure does not stop the steps after it.
    const int status = byted_create_matting_handle(engine, width, height);
    if (status != 0) {
        std::printf("byted_create_matting_handle error code : ");
        log_error("cbyted_create_matting_handle fail!", __LINE__, "byted_create_handle");
    }

    // Needs a current context; without one no textures or framebuffer are made and the engine's
    // names stay as they were.
    create_effect_textures(engine);

    if (byted_create_face_handle(engine, width, height) != 0) {
        std::printf("byted_create_face_handle error code : ");
        // A partly built face state is discarded so the frame code sees null rather than a handle
        // missing its setup.
        if (engine->face != nullptr) {
            destroy_face(engine->face);
            engine->face = nullptr;
        }
        log_error("byted_create_face_handle fail!", __LINE__, "byted_create_handle");
    }

    if (byted_create_hand_handle(engine, width, height) != 0) {
        std::printf("byted_create_hand_handle error code : ");
        // A partly built hand state is discarded so the gesture worker sees null.
        if (engine->hand != nullptr) {
            destroy_hand(engine->hand);
            engine->hand = nullptr;
        }
        log_error("byted_create_hand_handle fail!", __LINE__, "byted_create_handle");
    }
    // Flushed so the error lines printed without a newline reach the console.
    std::fflush(stdout);
    return status;
}

// Creates the matting handle, loads its model and settings, and sizes the buffers shared with the
// threads: a one-byte-per-pixel mask and two RGBA copies. At 640 x 480 that is a 307200-byte mask
// and two 1228800-byte copies. Returns 0 or the status of the last failing step.
int byted_create_matting_handle(EffectEngine* engine, int width, int height) {
    const std::string root = resource_root();
    // Only failure to create the handle returns at once, before any buffer exists.
    int status = bef_effect_ai_portrait_matting_create(&engine->mattingHandle);
    if (status != 0) {
        std::printf("bef_effect_ai_portrait_matting_create error code :  %d", status);
        TESSAN_LOG_ERROR("bef_effect_ai_portrait_matting_create fail!");
        return status;
    }
    // A failed step does not stop the later ones, but the creation reports the last failure: a
    // matting handle without its model must not pass for a working one.
    int failed = 0;
    status = bef_effect_ai_portrait_matting_init_model(engine->mattingHandle, 0,
                                                       (root + kMattingModel).c_str());
    if (status != 0) {
        std::printf("bef_effect_ai_portrait_matting_init_model error code : ");
        TESSAN_LOG_ERROR("bef_effect_ai_portrait_matting_init_model fail!");
        failed = status;
    }
    status = bef_effect_ai_portrait_matting_set_param(engine->mattingHandle, 0, 1);
    const int second = bef_effect_ai_portrait_matting_set_param(engine->mattingHandle, 1, 30);
    // The first failure of the two parameter calls is kept: 0 then 5 gives 5, 3 then 5 gives 3.
    if (status == 0) status = second;
    if (status != 0) {
        std::printf("bef_effect_ai_portrait_matting_set_param error code : ");
        TESSAN_LOG_ERROR("bef_effect_ai_portrait_matting_set_param fail!");
        failed = status;
    }
    int out_width = 0, out_height = 0;
    status = bef_effect_ai_portrait_get_output_shape(engine->mattingHandle, width, height,
                                                     &out_width, &out_height);
    if (status != 0) {
        std::printf("bef_effect_ai_portrait_get_output_shape error code : ");
        TESSAN_LOG_ERROR("bef_effect_ai_portrait_get_output_shape fail!");
        failed = status;
    }
    // Bytes in one RGBA row.
    engine->stride = width * 4;
    // Earlier buffers are freed first so a second call replaces them.
    std::free(engine->maskBuffer);
    engine->maskBuffer = static_cast<uint8_t*>(
        std::calloc(static_cast<size_t>(width) * static_cast<size_t>(height), 1));
    delete engine->mattingResult;
    // The result writes into maskBuffer and starts at 0 x 0, meaning no matte yet.
    engine->mattingResult = new AlphaPlane{engine->maskBuffer, 0, 0};
    const size_t picture = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    delete[] engine->mattingCopy;
    delete[] engine->gestureCopy;
    engine->mattingCopy = new uint8_t[picture]();
    engine->gestureCopy = new uint8_t[picture]();
    // copySize bounds every copy_picture call.
    engine->copySize = picture;
    return failed;
}

// Creates the input and output RGBA textures and a framebuffer for reading the output back;
// nothing is made without a current context.
void create_effect_textures(EffectEngine* engine) {
    if (engine->glContext == nullptr || !engine->glContext->makeCurrent()) return;
    GLuint input = 0, output = 0;
    gl::glGenTextures(1, &input);
    gl::glBindTexture(GL_TEXTURE_2D, input);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The input has no storage until the first picture arrives, so there is nothing to build
    // mipmaps from yet; its filters do not use them.

    gl::glGenTextures(1, &output);
    gl::glBindTexture(GL_TEXTURE_2D, output);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The output gets storage at the engine's size with no data, so it can serve as a colour
    // attachment for the library to render into.
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(engine->width), engine->height,
                     0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glGenerateMipmap(GL_TEXTURE_2D);
    gl::glBindTexture(GL_TEXTURE_2D, 0);

    GLuint framebuffer = 0;
    gl::glGenFramebuffers(1, &framebuffer);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Attaching level 0 of the output is what lets effect_engine_render read the processed frame
    // through readFramebuffer.
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The names are stored only at the end; an early return leaves the engine's previous names.
    engine->inputTexture = input;
    engine->outputTexture = output;
    engine->readFramebuffer = framebuffer;
}

// Replaces any face state with a new one: creates the effect handle, initialises it with the
// models directory and size, sets composer mode and size, then the beauty and reshape nodes.
// Returns 0, the node step's failure, or the last failing earlier step.
int byted_create_face_handle(EffectEngine* engine, int width, int height) {
    const std::string root = resource_root();
    if (engine->face != nullptr) {
        destroy_face(engine->face);
        engine->face = nullptr;
    }
    auto* face = new FaceState();
    face->width = static_cast<uint32_t>(width);
    face->height = static_cast<uint32_t>(height);

    // On failure the new state is freed and engine->face stays null.
    int status = bef_effect_ai_create(&face->effectHandle);
    if (status != 0) {
        std::printf("bef_effect_ai_create error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_create fail!");
        delete face;
        return status;
    }
    int failed = 0;
    status = bef_effect_ai_init(face->effectHandle, width, height, (root + kModelDir).c_str(), "");
    if (status != 0) {
        std::printf("bef_effect_ai_init error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_init fail!");
        failed = status;
    }
    status = bef_effect_ai_composer_set_mode(face->effectHandle, 1, 0);
    if (status != 0) {
        std::printf("bef_effect_ai_composer_set_mode error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_composer_set_mode fail!");
        failed = status;
    }
    status = bef_effect_ai_set_width_height(face->effectHandle, width, height);
    if (status != 0) {
        std::printf("bef_effect_ai_set_width_height error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_set_width_height fail!");
        failed = status;
    }
    // Attached before the node step, so a failure there leaves it on the engine, where
    // byted_create_handle destroys it.
    engine->face = face;

    const std::string beauty_node =
        root + "resource/material/ComposeMakeup.bundle/ComposeMakeup/beauty_Android_camera";
    const std::string reshape_node =
        root + "resource/material/ComposeMakeup.bundle/ComposeMakeup/reshape_camera";
    const char* nodes[2] = {beauty_node.c_str(), reshape_node.c_str()};
    // The same two node paths are later addressed by update_all_face_effect when it writes values.
    status = bef_effect_ai_composer_set_nodes(face->effectHandle, nodes, 2);
    if (status != 0) {
        std::printf("bef_effect_ai_composer_set_nodes error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_composer_set_nodes fail!");
        return status;
    }
    return failed;
}

// Creates the hand detector, loads its three models, applies its parameters and reads the gesture
// score threshold. Returns 0 or a failing status.
int byted_create_hand_handle(EffectEngine* engine, int /*width*/, int /*height*/) {
    const std::string root = resource_root();
    auto* hand = new HandState();
    int status = bef_effect_ai_hand_detect_create(&hand->handHandle, 0, 1);
    if (status != 0) {
        std::printf("bef_effect_ai_hand_detect_create error code : %d \n", status);
        TESSAN_LOG_ERROR("bef_effect_ai_hand_detect_create fail!");
        delete hand;
        return status;
    }
    bef_effect_ai_hand_detect_setparam(hand->handHandle, 27, 567.0f);
    const std::pair<int, const char*> models[] = {
        {1, kHandDetModel}, {2, kHandBoxModel}, {4, kHandGestureModel}};
    // Any model failure destroys the detector and returns, leaving engine->hand as it was.
    for (const auto& model : models) {
        status = bef_effect_ai_hand_detect_setmodel(hand->handHandle, model.first,
                                                    (root + model.second).c_str());
        if (status != 0) {
            std::printf("bef_effect_ai_hand_detect_setmodel error code : %d \n", status);
            TESSAN_LOG_ERROR("bef_effect_ai_hand_detect_setmodel fail!");
            destroy_hand(hand);
            return status;
        }
    }
    const std::pair<int, float> params[] = {{2, 1.0f},   {20, 2.0f},  {21, -1.0f}, {26, 1.0f},
                                            {28, -1.0f}, {29, -1.0f}, {30, -1.0f}, {31, 1.0f},
                                            {32, -1.0f}, {33, -1.0f}, {34, -1.0f}, {35, -1.0f},
                                            {36, -1.0f}, {37, -1.0f}, {38, -1.0f}, {41, -1.0f}};
    // Every parameter is applied in turn; only the last call's status is kept.
    for (const auto& param : params) {
        status = bef_effect_ai_hand_detect_setparam(hand->handHandle, param.first, param.second);
    }
    // Read from gesture.ini, section Gesture, key gestureScore, default 0; the gesture worker
    // compares each truncated score percentage against it.
    hand->gestureScore =
        tessan::platform::profile_get_int("./gesture.ini", "Gesture", "gestureScore", 0);
    // Attached only once fully set up.
    engine->hand = hand;
    return status;
}
