// The GL modules TessanProcess loads.
#include "effect_engine/gl_modules.h"

GLModuleNames gl_module_names() {
    return GLModuleNames{kEglModuleName, kGlesModuleName};
}
