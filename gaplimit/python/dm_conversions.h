#pragma once
// gaplimit.dm's arguments as the library's inputs, and a curve as the fields
// of gaplimit.dm.Exclusion (dm_bindings.cpp defines them), shared by the
// bindings of one detector's curve and of several (dm_combined_bindings.cpp).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/dm.h"

namespace gaplimit::python {

namespace py = pybind11;

// The library's name of an input as gaplimit.dm's argument
// (background.expected -> mu_background).
std::string python_field(const std::string& field);
// A message's text with the library's dotted field names as Python's arguments.
std::string python_detail(const std::string& detail);

dm::Halo halo_of(const std::string& text, py::handle speeds);

dm::Detector detector_of(py::handle energies, const std::string& target,
                         const std::pair<double, double>& range, double exposure_kg_day,
                         py::handle efficiency, std::optional<std::pair<double, double>> resolution,
                         const std::string& energy_scale, py::handle quenching,
                         std::optional<double> lindhard_k);

// The options of a curve from gaplimit.dm.exclusion's arguments.
dm::ExclusionOptions exclusion_options(double cl, int ifmin, std::uint64_t experiments,
                                       std::uint64_t seed, std::optional<Tables> tables,
                                       unsigned threads);

// d with its background (mu_background events shaped as `background`, a
// table or file, or like the signal when None), checked.
dm::Detector detector_with_background(dm::Detector d, double mu_background, py::handle background,
                                      bool known_background);

// The points as Exclusion's fields: mass, sigma, mu, ..., expected (None
// without bands).
py::dict points_of(const std::vector<dm::ExclusionPoint>& points, const std::vector<double>& masses,
                   bool bands);

}  // namespace gaplimit::python
