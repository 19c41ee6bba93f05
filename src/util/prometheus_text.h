#pragma once
// Prometheus' text exposition format, as textfile collectors (node_exporter, windows_exporter)
// read it: written whole, and read back where a writer keeps what it wrote before.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidelane::util {

struct MetricFamily {
    std::string name;
    std::string help;
    std::string type;  // "gauge", "counter", ...
};

struct MetricSample {
    std::string name;  // a family's name
    std::vector<std::pair<std::string, std::string>> labels;
    double value = 0;
};

// Each family that has samples: its HELP and TYPE lines, then its samples in the order given.
// Families come in the order given; samples of no given family are left out.
std::string prometheus_text(const std::vector<MetricFamily>& families, const std::vector<MetricSample>& samples);

// The samples of an exposition text (timestamps dropped); a line that is no sample is passed over.
std::vector<MetricSample> read_prometheus_samples(std::string_view text);

// A label value as it stands between the double quotes: backslash, double quote and line break escaped.
std::string escape_label_value(std::string_view value);

// A sample's label value, or nothing when it has no such label.
const std::string* label_of(const MetricSample& sample, std::string_view label);

}  // namespace tidelane::util
