// The classic face of the tracer: trace_kv, step_kv and rhand_kv over the tracer's parts
// (tracer_core.hpp), the plain lookup on the shared grid record (give_model_b) and the scale
// factor ds3 kept in the shared epoch record epoch1.  The buffers' size is refused here, as the
// classic routines refuse: a failure that ends the run.
#include "trace_KV/tracer.hpp"

#include "common/stop.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace tracekv {

namespace {

struct PlainField {
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    grid3d::give_model_b(x, y, z, bx, by, bz, iout);
  }
};

// Right-hand side at a point: 0 and the scaled unit field vector, or 1 with r untouched.
std::int32_t rhand(float ds3, float x, float y, float z, float& r1, float& r2, float& r3) {
  PlainField f;
  return scale_field(look_up(f, x, y, z), ds3, r1, r2, r3);
}

}  // namespace

void trace_kv(float xi, float yi, float zi, float dir, float r0, std::span<float> xx,
              std::span<float> yy, std::span<float> zz, std::int32_t& l) {
  if (xx.size() < kBufferSize || yy.size() < kBufferSize || zz.size() < kBufferSize)
    flcommon::fail("trace_kv: point buffers must hold 1000 elements each");
  PlainField f;
  TraceParams p;
  p.r0 = r0;
  trace_half_line(f, epoch1.ds3, xi, yi, zi, dir, p, HalfLineSink{xx.data(), yy.data(), zz.data()}, l);
}

// One adaptive step: the attempts of HalfLineTracer's step, one lookup at a time, halving ds until
// the error estimate passes.
void step_kv(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout) {
  float& ds3 = epoch1.ds3;
  PlainField f;
  const PointField at_start = look_up(f, x, y, z);
  for (;;) {
    ds3 = -ds / 3.0f;
    Stages r = {};
    iout = scale_field(at_start, ds3, r[0][0], r[0][1], r[0][2]);
    if (iout == 1) return;
    for (int k = 1; k <= 4; ++k) {
      float px = 0.0f, py = 0.0f, pz = 0.0f;
      stage_point(k, x, y, z, r, px, py, pz);
      iout = rhand(ds3, px, py, pz, r[k][0], r[k][1], r[k][2]);
      if (iout == 1) return;
    }
    if (finish_attempt(x, y, z, ds, errin, r)) return;
  }
}

void rhand_kv(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
  iout = rhand(epoch1.ds3, x, y, z, r1, r2, r3);
}

}  // namespace tracekv
