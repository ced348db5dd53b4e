// A test source and the runtime's sink filter in one filter graph, as a capture client sets them
// up.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "dshow/graph.h"
#include "tests/framework/test_source.h"

namespace tessan::framework_test {

struct Rig {
    explicit Rig(dshow::SinkOptions options = {}, int pins = 1) {
        graph = dshow::FilterGraph::create();
        source = MakeSource(&raw, pins);
        sink = dshow::SinkFilter::create(std::move(options));
        EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    }
    ~Rig() {
        // The graph stops and lets go of its filters first.
        graph.reset();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    TestStream* stream(int n = 0) { return raw->Stream(n); }
    IPin* out(int n = 0) { return raw->Stream(n); }
    IPin* in() { return sink->input_pin(); }
    HRESULT Connect(const AM_MEDIA_TYPE* mt = nullptr) { return out()->Connect(in(), mt); }

    TestSource* raw = nullptr;
    dshow::ComPtr<IBaseFilter> source;
    dshow::ComPtr<dshow::SinkFilter> sink;
    dshow::ComPtr<dshow::FilterGraph> graph;
};

// A sink options value that accepts only `type`.
inline dshow::SinkOptions Accepting(const CMediaType& type) {
    dshow::SinkOptions options;
    options.has_accept_type = true;
    options.accept_type = dshow::MediaType(type);
    return options;
}

}  // namespace tessan::framework_test
