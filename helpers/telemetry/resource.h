#pragma once
// The resource that describes this process in every export.

#include <string>

#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

struct Resource {
  Attributes attributes;
};

// The SDK's attributes, then those of OTEL_RESOURCE_ATTRIBUTES, with "service.name" set to
// `service_name` whatever OTEL_SERVICE_NAME or the attributes variable say.
Resource make_resource(const std::string& service_name);

}  // namespace tvk::telemetry
