/*
 * Both factories here set *ppv to null and return E_NOTIMPL for any riid.
 */
#include "dshow/internal.h"
namespace tessan::dshow::detail {
HRESULT create_filter_graph(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOTIMPL;
}
HRESULT create_system_clock(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOTIMPL;
}
}  // namespace tessan::dshow::detail
