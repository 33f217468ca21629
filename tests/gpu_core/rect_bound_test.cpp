// The texel spans of a screen rectangle against the plain bound written one
// corner at a time in scalar double precision: the same answer and the same
// spans for every query, at both vector widths, over random planes from the
// ordinary to the degenerate and a table of the cases at the bound's edges;
// and a rectangle's parts, and the rectangles of several triangles, bounded
// together as each is alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/pipeline.h"

namespace {

using gpu::FootprintQuery;
using gpu::Plane;
using gpu::TexelSpan;

// ---- the plain bound ----------------------------------------------------------

namespace plain {

int64_t FloorOf(float t) {
  const int64_t i = static_cast<int64_t>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

constexpr double kUnit = 1.0 / 16777216.0;
constexpr double kCoordinateLimit = 32768.0;
constexpr double kTexelLimit = 536870912.0;

struct Corners {
  double dx[2], dy[2];
  double maxDx, maxDy;
};

bool OnGrid(float origin) {
  const double scaled = static_cast<double>(origin) * 256.0;
  return std::fabs(origin) < kCoordinateLimit && scaled == std::floor(scaled);
}

double At(const Plane& p, double dx, double dy) {
  return static_cast<double>(p.a0) + static_cast<double>(p.ax) * dx +
         static_cast<double>(p.ay) * dy;
}

double EvaluationError(const Plane& p, const Corners& c) {
  const double magnitude = std::fabs(static_cast<double>(p.a0)) +
                           std::fabs(static_cast<double>(p.ax)) * c.maxDx +
                           std::fabs(static_cast<double>(p.ay)) * c.maxDy;
  return 4.0 * kUnit * magnitude;
}

bool BoundQuotient(const Plane& n, const Plane& d, const Corners& c, double dMin, double dError,
                   double* lo, double* hi) {
  double qMin = HUGE_VAL, qMax = -HUGE_VAL;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double q = At(n, c.dx[i], c.dy[j]) * (1.0 / At(d, c.dx[i], c.dy[j]));
      qMin = std::min(qMin, q);
      qMax = std::max(qMax, q);
    }
  const double m = std::max(std::fabs(qMin), std::fabs(qMax));
  const double quotientError = (EvaluationError(n, c) + m * dError) * (1.0 / (dMin - dError));
  const double slack = quotientError + (m + quotientError) * 3.0 * kUnit + m * 1e-12;
  *lo = qMin - slack;
  *hi = qMax + slack;
  return std::isfinite(*lo) && std::isfinite(*hi);
}

float RoundDown(double x) { return static_cast<float>(x - std::fabs(x) * 0x1p-23 - 0x1p-126); }
float RoundUp(double x) { return static_cast<float>(x + std::fabs(x) * 0x1p-23 + 0x1p-126); }

int64_t TexelIndex(float c, float size, bool bilinear) {
  const float scaled = c * size;
  return FloorOf(bilinear ? scaled - 0.5f : scaled);
}

bool BoundAxis(const Plane& n, const Plane& d, const Corners& c, double dMin, double dError,
               int size, bool bilinear, TexelSpan* out) {
  double lo, hi;
  if (!BoundQuotient(n, d, c, dMin, dError, &lo, &hi)) return false;
  if (std::max(std::fabs(lo), std::fabs(hi)) * size > kTexelLimit) return false;
  const float s = static_cast<float>(size);
  out->lo = TexelIndex(RoundDown(lo), s, bilinear);
  out->hi = TexelIndex(RoundUp(hi), s, bilinear) + (bilinear ? 1 : 0);
  return true;
}

bool BoundFootprint(const FootprintQuery& q, TexelSpan* x, TexelSpan* y) {
  if (q.width <= 0 || q.height <= 0 || q.x0 > q.x1 || q.y0 > q.y1) return false;
  const gpu::Triangle& t = *q.tri;
  if (!OnGrid(t.x0) || !OnGrid(t.y0)) return false;
  for (int p : {q.x0, q.x1, q.y0, q.y1})
    if (std::fabs(static_cast<double>(p)) >= kCoordinateLimit) return false;
  Corners c;
  c.dx[0] = q.x0 - static_cast<double>(t.x0);
  c.dx[1] = q.x1 - static_cast<double>(t.x0);
  c.dy[0] = q.y0 - static_cast<double>(t.y0);
  c.dy[1] = q.y1 - static_cast<double>(t.y0);
  c.maxDx = std::max(std::fabs(c.dx[0]), std::fabs(c.dx[1]));
  c.maxDy = std::max(std::fabs(c.dy[0]), std::fabs(c.dy[1]));
  double dMin = HUGE_VAL;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) dMin = std::min(dMin, At(t.invW, c.dx[i], c.dy[j]));
  const double dError = EvaluationError(t.invW, c);
  if (!(dMin > 2.0 * dError) || !std::isfinite(dMin) || !std::isfinite(dError)) return false;
  return BoundAxis(q.uOverW, t.invW, c, dMin, dError, q.width, q.bilinear, x) &&
         BoundAxis(q.vOverW, t.invW, c, dMin, dError, q.height, q.bilinear, y);
}

}  // namespace plain

// ---- queries --------------------------------------------------------------------

// A query with its own triangle, so that it can be copied and changed freely.
struct Case {
  gpu::Triangle tri{};
  FootprintQuery q{};
  FootprintQuery Query() const {
    FootprintQuery out = q;
    out.tri = &tri;
    return out;
  }
};

std::string Describe(const FootprintQuery& q) {
  char s[512];
  const Plane &w = q.tri->invW, &u = q.uOverW, &v = q.vOverW;
  std::snprintf(s, sizeof s,
                "origin (%a, %a) rect [%d, %d] x [%d, %d] size %d x %d %s\n"
                "1/w %a %a %a\nu/w %a %a %a\nv/w %a %a %a",
                q.tri->x0, q.tri->y0, q.x0, q.x1, q.y0, q.y1, q.width, q.height,
                q.bilinear ? "bilinear" : "point", w.a0, w.ax, w.ay, u.a0, u.ax, u.ay, v.a0, v.ax,
                v.ay);
  return s;
}

// Both bounds agree on the answer and, where there is one, on the spans.
void ExpectSameBound(const FootprintQuery& q, bool* bounded = nullptr) {
  TexelSpan wantX{}, wantY{}, x{}, y{};
  const bool want = plain::BoundFootprint(q, &wantX, &wantY);
  ASSERT_EQ(gpu::BoundFootprint(q, &x, &y, gpu::WideVectors()), want) << Describe(q);
  if (want) {
    ASSERT_TRUE(x.lo == wantX.lo && x.hi == wantX.hi && y.lo == wantY.lo && y.hi == wantY.hi)
        << Describe(q) << "\nx [" << x.lo << ", " << x.hi << "] want [" << wantX.lo << ", "
        << wantX.hi << "], y [" << y.lo << ", " << y.hi << "] want [" << wantY.lo << ", "
        << wantY.hi << "]";
  }
  if (bounded) *bounded = want;
}

// The query's rectangle cut into four parts at a column and a row (either
// may fall on or past its edges, leaving parts empty), asked together with
// the whole after them: each answer and span is the one BoundFootprint gives
// that rectangle alone, in groups of four and those left over.
void ExpectPartsBoundAlike(const FootprintQuery& whole, int column, int row) {
  const gpu::Rect r = {whole.x0, whole.y0, whole.x1 + 1, whole.y1 + 1};
  const gpu::Rect parts[5] = {{r.x0, r.y0, column, row}, {column, r.y0, r.x1, row},
                              {r.x0, row, column, r.y1}, {column, row, r.x1, r.y1}, r};
  for (int count : {1, 3, 4, 5}) {
    // Of the size asked, for the sanitizers to see any reach past the end.
    const std::vector<gpu::Rect> asked(parts, parts + count);
    std::vector<TexelSpan> x(count), y(count);
    std::unique_ptr<bool[]> bounded(new bool[count]);
    gpu::BoundFootprints(whole, asked.data(), count, x.data(), y.data(), bounded.get(),
                         gpu::WideVectors());
    for (int i = 0; i < count; ++i) {
      FootprintQuery q = whole;
      q.x0 = parts[i].x0;
      q.y0 = parts[i].y0;
      q.x1 = parts[i].x1 - 1;
      q.y1 = parts[i].y1 - 1;
      TexelSpan wantX{}, wantY{};
      const bool want = gpu::BoundFootprint(q, &wantX, &wantY, gpu::WideVectors());
      ASSERT_EQ(bounded[i], want) << "part " << i << " of " << count << "\n" << Describe(q);
      if (want) {
        ASSERT_TRUE(x[i].lo == wantX.lo && x[i].hi == wantX.hi && y[i].lo == wantY.lo &&
                    y[i].hi == wantY.hi)
            << "part " << i << " of " << count << "\n" << Describe(q);
      }
    }
  }
}

// Queries of their own asked together, in groups of four and those left
// over: each answer and span is the one BoundFootprint gives it alone.
void ExpectQueriesBoundAlike(const std::vector<FootprintQuery>& queries) {
  const int count = static_cast<int>(queries.size());
  std::vector<TexelSpan> x(count), y(count);
  std::unique_ptr<bool[]> bounded(new bool[count]);
  gpu::BoundFootprints(queries.data(), count, x.data(), y.data(), bounded.get(),
                       gpu::WideVectors());
  for (int i = 0; i < count; ++i) {
    TexelSpan wantX{}, wantY{};
    const bool want = gpu::BoundFootprint(queries[i], &wantX, &wantY, gpu::WideVectors());
    ASSERT_EQ(bounded[i], want) << "query " << i << " of " << count << "\n"
                                << Describe(queries[i]);
    if (want) {
      ASSERT_TRUE(x[i].lo == wantX.lo && x[i].hi == wantX.hi && y[i].lo == wantY.lo &&
                  y[i].hi == wantY.hi)
          << "query " << i << " of " << count << "\n" << Describe(queries[i]);
    }
  }
}

// Random queries: mostly planes as perspective set-up makes them, with
// rectangles from one pixel to a tile, and among them 1/w that nearly
// vanishes at a corner, coordinates near the texel limit, texture
// coordinates proportional to 1/w, huge and non-finite coefficients, and
// origins and rectangles at or past the coordinate limits.
struct RandomQueries {
  std::mt19937 rng{17};
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  bool OneIn(int n) { return rng() % n == 0; }
  int Int(int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
  }

  float Origin() {
    if (OneIn(50)) return static_cast<float>(Int(-40000, 40000)) + 0.5f / 1024;  // off the grid
    return static_cast<float>(Int(-2048 * 256, 2048 * 256)) / 256.0f;
  }

  Plane Linear(double value, double slope) {
    return {static_cast<float>(value), static_cast<float>(value * slope * Uniform(-1, 1)),
            static_cast<float>(value * slope * Uniform(-1, 1))};
  }

  float Spoiled() {
    const float kinds[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e-45f, 0.0f};
    return kinds[rng() % 7];
  }

  void Spoil(Plane* p) {
    float* f[] = {&p->a0, &p->ax, &p->ay};
    *f[rng() % 3] = Spoiled();
  }

  Case Next() {
    Case c;
    c.tri.x0 = Origin();
    c.tri.y0 = Origin();
    // A rectangle near the origin, or anywhere up to and past the limit.
    const int span = OneIn(20) ? 33000 : 300;
    c.q.x0 = static_cast<int>(std::floor(c.tri.x0)) + Int(-span, span);
    c.q.y0 = static_cast<int>(std::floor(c.tri.y0)) + Int(-span, span);
    c.q.x1 = c.q.x0 + (OneIn(30) ? -1 : Int(0, OneIn(3) ? 3 : 31));
    c.q.y1 = c.q.y0 + Int(0, OneIn(3) ? 3 : 31);
    c.q.width = OneIn(3) ? 1 << Int(0, 12) : Int(OneIn(50) ? -1 : 1, 4096);
    c.q.height = OneIn(3) ? 1 << Int(0, 12) : Int(1, 4096);
    c.q.bilinear = OneIn(2);

    Plane& w = c.tri.invW;
    w = Linear(std::exp2(Uniform(-30, 4)), std::exp2(Uniform(-14, -2)));
    if (OneIn(8)) {
      // 1/w passes through zero near a corner: the bound is decided by the
      // evaluation error alone.
      const double dx = c.q.x1 - static_cast<double>(c.tri.x0);
      const double dy = c.q.y0 - static_cast<double>(c.tri.y0);
      const double crossing = static_cast<double>(w.ax) * dx + static_cast<double>(w.ay) * dy;
      w.a0 = static_cast<float>(-crossing * (1.0 + Uniform(-1e-5, 1e-5)));
    }
    if (OneIn(15)) w.a0 = -w.a0;

    for (int axis = 0; axis < 2; ++axis) {
      Plane& p = axis == 0 ? c.q.uOverW : c.q.vOverW;
      const int size = std::max(axis == 0 ? c.q.width : c.q.height, 1);
      double value = Uniform(-3, 3);
      if (OneIn(10)) value = std::copysign(std::exp2(Uniform(0, 40)), value);
      // Near where the sampler's coordinates would stray out of reach.
      if (OneIn(10)) value = std::copysign(536870912.0 / size * (1 + Uniform(-1e-6, 1e-6)), value);
      if (OneIn(6)) {
        // Proportional to 1/w, on a texel boundary: constant but for rounding.
        const double edge = (Int(-64, 64) + (c.q.bilinear ? 0.5 : 0.0)) / size;
        p = {static_cast<float>(w.a0 * edge), static_cast<float>(w.ax * edge),
             static_cast<float>(w.ay * edge)};
      } else {
        p = Linear(w.a0 * value, std::exp2(Uniform(-14, 0)));
      }
      if (OneIn(25)) Spoil(&p);
    }
    if (OneIn(30)) Spoil(&w);
    return c;
  }
};

// Both vector widths in turn where the processor has the wide one, and the
// width the process started with put back.
template <typename Body>
void AtEachWidth(Body body) {
  const gpu::VectorPath was = gpu::CurrentVectorPath();
  for (gpu::VectorPath path : {gpu::VectorPath::kSse2, gpu::VectorPath::kAvx2}) {
    if (gpu::SetVectorPath(path) != path) continue;
    SCOPED_TRACE(gpu::VectorPathName(path));
    body();
  }
  gpu::SetVectorPath(was);
}

TEST(RectBound, MatchesThePlainBoundOnRandomQueries) {
  AtEachWidth([] {
    RandomQueries r;
    int bounded = 0, refused = 0;
    for (int n = 0; n < 200000; ++n) {
      const Case c = r.Next();
      bool b = false;
      ExpectSameBound(c.Query(), &b);
      if (::testing::Test::HasFatalFailure()) return;
      ++(b ? bounded : refused);
    }
    // Both answers are common enough for the comparison to mean something.
    EXPECT_GT(bounded, 50000);
    EXPECT_GT(refused, 20000);
  });
}

TEST(RectBound, PartsBoundTogetherAsEachAlone) {
  AtEachWidth([] {
    RandomQueries r;
    for (int n = 0; n < 50000; ++n) {
      const Case c = r.Next();
      const FootprintQuery q = c.Query();
      // Mostly inside the rectangle, at times on or past its edges.
      ExpectPartsBoundAlike(q, r.Int(q.x0 - 1, q.x1 + 2), r.Int(q.y0 - 1, q.y1 + 2));
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

TEST(RectBound, TrianglesBoundTogetherAsEachAlone) {
  AtEachWidth([] {
    RandomQueries r;
    for (int n = 0; n < 20000; ++n) {
      // Up to nine triangles of one draw; now and then one of another
      // texture's size or filter among them.
      std::vector<Case> cases(r.Int(1, 9));
      for (Case& c : cases) {
        c = r.Next();
        c.q.width = cases[0].q.width;
        c.q.height = cases[0].q.height;
        c.q.bilinear = cases[0].q.bilinear;
        if (!r.OneIn(10)) continue;
        const int odd = r.Int(0, 2);
        c.q.width += odd == 0 ? 1 : 0;
        c.q.height += odd == 1 ? 1 : 0;
        c.q.bilinear ^= odd == 2;
      }
      std::vector<FootprintQuery> queries;
      for (const Case& c : cases) queries.push_back(c.Query());
      ExpectQueriesBoundAlike(queries);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// A well-behaved triangle in perspective over a 32 x 32 rectangle, changed
// one edge case at a time.
Case Ordinary() {
  Case c;
  c.tri.x0 = 100.5f;
  c.tri.y0 = 60.25f;
  c.tri.invW = {0.125f, -0.0003f, 0.0002f};
  c.q.uOverW = {0.05f, 0.0007f, -0.0001f};
  c.q.vOverW = {-0.02f, 0.0001f, 0.0009f};
  c.q.x0 = 96;
  c.q.y0 = 64;
  c.q.x1 = 127;
  c.q.y1 = 95;
  c.q.width = c.q.height = 64;
  c.q.bilinear = true;
  return c;
}

TEST(RectBound, MatchesThePlainBoundAtTheEdges) {
  struct Edge {
    const char* name;
    void (*change)(Case*);
    int bounded;  // -1: either
  };
  const Edge edges[] = {
      {"ordinary", [](Case*) {}, 1},
      {"point filter", [](Case* c) { c->q.bilinear = false; }, 1},
      {"one pixel",
       [](Case* c) {
         c->q.x1 = c->q.x0;
         c->q.y1 = c->q.y0;
       },
       1},
      {"empty rectangle", [](Case* c) { c->q.x1 = c->q.x0 - 1; }, 0},
      {"size 1", [](Case* c) { c->q.width = c->q.height = 1; }, 1},
      {"size 4096", [](Case* c) { c->q.width = c->q.height = 4096; }, 1},
      {"no texels", [](Case* c) { c->q.height = 0; }, 0},
      {"origin off the grid", [](Case* c) { c->tri.x0 += 1.0f / 1024; }, 0},
      {"origin past the limit", [](Case* c) { c->tri.y0 = 32768.0f; }, 0},
      {"rectangle at the limit", [](Case* c) { c->q.x1 = 32767; }, -1},
      {"rectangle past the limit",
       [](Case* c) {
         c->q.y0 = -32768;
         c->q.y1 = 0;
       },
       0},
      {"1/w zero at a corner",
       [](Case* c) {
         c->tri.invW = {0.0f, 0.001f, 0.001f};
         c->q.x0 = c->q.y0 = 100;
       },
       -1},
      {"1/w negative", [](Case* c) { c->tri.invW.a0 = -0.125f; }, 0},
      {"1/w constant", [](Case* c) { c->tri.invW.ax = c->tri.invW.ay = 0.0f; }, 1},
      {"1/w tiny",
       [](Case* c) {
         c->tri.invW = {1e-40f, 0.0f, 0.0f};
       },
       -1},
      {"u zero",
       [](Case* c) {
         c->q.uOverW = {0.0f, 0.0f, 0.0f};
       },
       1},
      {"u negative zero",
       [](Case* c) {
         c->q.uOverW = {-0.0f, -0.0f, 0.0f};
       },
       1},
      {"u huge", [](Case* c) { c->q.uOverW.a0 = 3e38f; }, 0},
      {"u at the texel limit",
       [](Case* c) {
         c->q.uOverW = {0.125f * 131072.0f, 0.0f, 0.0f};
         c->tri.invW.ax = c->tri.invW.ay = 0.0f;
         c->q.width = 4096;
       },
       -1},
      {"u NaN", [](Case* c) { c->q.uOverW.a0 = NAN; }, 0},
      {"v slope NaN", [](Case* c) { c->q.vOverW.ay = NAN; }, 0},
      {"v slope infinite", [](Case* c) { c->q.vOverW.ax = INFINITY; }, 0},
      {"1/w NaN", [](Case* c) { c->tri.invW.a0 = NAN; }, 0},
      {"1/w slope infinite", [](Case* c) { c->tri.invW.ay = -INFINITY; }, 0},
      {"origin NaN", [](Case* c) { c->tri.x0 = NAN; }, 0},
  };
  AtEachWidth([&] {
    for (const Edge& e : edges) {
      SCOPED_TRACE(e.name);
      Case c = Ordinary();
      e.change(&c);
      bool bounded = false;
      ExpectSameBound(c.Query(), &bounded);
      ExpectPartsBoundAlike(c.Query(), c.q.x0 + 16, c.q.y0 + 16);
      // Among ordinary triangles of the same draw, in each lane of four.
      Case others[3] = {Ordinary(), Ordinary(), Ordinary()};
      for (Case& o : others) {
        o.q.width = c.q.width;
        o.q.height = c.q.height;
        o.q.bilinear = c.q.bilinear;
      }
      others[1].tri.x0 += 3.0f;
      others[2].q.uOverW.a0 = 0.5f;
      for (int lane = 0; lane < 4; ++lane) {
        std::vector<FootprintQuery> queries;
        for (int i = 0, k = 0; i < 4; ++i)
          queries.push_back(i == lane ? c.Query() : others[k++].Query());
        ExpectQueriesBoundAlike(queries);
      }
      if (e.bounded >= 0) {
        EXPECT_EQ(bounded, e.bounded == 1);
      }
    }
  });
}

}  // namespace
