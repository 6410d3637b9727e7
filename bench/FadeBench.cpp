// The idle saver's fade-in on Wayland: the time to scale one frame into its ARGB buffer at the
// common output sizes, and what a fade of a second costs at 60 frames a second. Run it by hand:
// build/<dir>/bin/quorvane-fade-bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hosts/wayland/WaylandFade.h"

namespace {

void fadeFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint32_t> from(pixels, 0x00336699);
  std::vector<std::uint32_t> to(pixels);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const quorvane::PixelBuffer in{reinterpret_cast<unsigned char*>(from.data()), width, height,
                                 stride};
  const quorvane::PixelBuffer out{reinterpret_cast<unsigned char*>(to.data()), width, height,
                                  stride};
  std::uint8_t alpha = 0;
  for (auto _ : state) {
    quorvane::wayland::fadePixels(out, in, alpha++);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
}
BENCHMARK(fadeFrame)->Args({1920, 1080})->Args({2560, 1440})->Args({3840, 2160});

}  // namespace

BENCHMARK_MAIN();
