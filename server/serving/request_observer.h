#pragma once
// The request-tracing layer on the dispatch's call seam: one span `request` per call, joined to
// the caller's W3C trace, and the layer's events at the response head and the end of the call.

#include <memory>

#include "server/dispatch/call_observer.h"

namespace tvk::serving {

class RequestObserver final : public dispatch::CallObserver {
 public:
  std::unique_ptr<dispatch::RequestScope> call_started(const dispatch::CallStart& start) override;
};

}  // namespace tvk::serving
