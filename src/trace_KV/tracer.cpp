// The program's tracer entry points over the plain field lookup.
#include "trace_KV/tracer.hpp"

#include "common/stop.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace tracekv {

namespace {
// Runs the generic trace_half_line, step and rhand routines on the plain model field, through a
// functor that calls grid3d::give_model_b. Each entry point passes the shared epoch1.ds3. trace_kv
// first requires every point buffer to hold kBufferSize elements.
struct PlainField {
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    grid3d::give_model_b(x, y, z, bx, by, bz, iout);
  }
};
}  // namespace

void trace_kv(float xi, float yi, float zi, float dir, float r0, std::span<float> xx,
              std::span<float> yy, std::span<float> zz, std::int32_t& l) {
  if (xx.size() < kBufferSize || yy.size() < kBufferSize || zz.size() < kBufferSize)
    flcommon::fail("trace_kv: point buffers must hold 1000 elements each");
  PlainField f;
  TraceParams p;
  // Every tracing parameter except r0 keeps the TraceParams default.
  p.r0 = r0;
  trace_half_line(f, epoch1.ds3, xi, yi, zi, dir, p, HalfLineSink{xx.data(), yy.data(), zz.data()}, l);
}

void step_kv(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout) {
  PlainField f;
  PointField at_start;
  iout = step(f, epoch1.ds3, x, y, z, ds, errin, at_start);
}

void rhand_kv(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
  PlainField f;
  iout = rhand(f, epoch1.ds3, x, y, z, r1, r2, r3);
}

}  // namespace tracekv
