// Triangle setup: snaps vertices to 1/256 pixel, culls by screen-space
// winding, builds the fixed-point edge functions with the top-left rule and
// the attribute planes.
#include <algorithm>
#include <cmath>

#include "pipeline.h"

namespace gpu {

namespace {

Plane MakePlane(double f0, double f1, double f2, double dx1, double dy1, double dx2, double dy2,
                double invArea) {
  Plane p;
  p.a0 = static_cast<float>(f0);
  p.ax = static_cast<float>(((f1 - f0) * dy2 - (f2 - f0) * dy1) * invArea);
  p.ay = static_cast<float>(((f2 - f0) * dx1 - (f1 - f0) * dx2) * invArea);
  return p;
}

int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

namespace {

// Positions in 1/256 pixel. Clipping keeps them near the viewport; anything
// far beyond (a viewport placed far off, or bad input) is refused before the
// edge functions could overflow.
bool Snap(const ScreenVertex* const in[3], int64_t X[3], int64_t Y[3]) {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(in[i]->x) < kSnapLimitPixels && std::fabs(in[i]->y) < kSnapLimitPixels))
      return false;
  for (int i = 0; i < 3; ++i) {
    X[i] = static_cast<int64_t>(std::lrint(in[i]->x * kSubPixelScale));
    Y[i] = static_cast<int64_t>(std::lrint(in[i]->y * kSubPixelScale));
  }
  return true;
}

// Edge functions of a triangle with positive area.
void SetUpEdges(const int64_t X[3], const int64_t Y[3], Triangle* tri) {
  for (int k = 0; k < 3; ++k) {
    int j = (k + 1) % 3;
    int64_t dx = X[j] - X[k], dy = Y[j] - Y[k];
    tri->a[k] = -dy;
    tri->b[k] = dx;
    tri->c[k] = dy * X[k] - dx * Y[k];
    // Top edge: horizontal with the inside below; left edge: inside to its
    // right. Pixels exactly on any other edge belong to the neighbour.
    bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    tri->bias[k] = topLeft ? 0 : 1;
  }
}

// The pixels whose centres the snapped vertices' bounds hold, in the scissor.
Rect CoverBounds(const int64_t X[3], const int64_t Y[3], const Rect& scissor) {
  int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
  int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
  Rect b;
  b.x0 = static_cast<int>(std::max<int64_t>(CeilDiv(minX, kSubPixelScale), scissor.x0));
  b.y0 = static_cast<int>(std::max<int64_t>(CeilDiv(minY, kSubPixelScale), scissor.y0));
  b.x1 = static_cast<int>(std::min<int64_t>(FloorDiv(maxX, kSubPixelScale) + 1, scissor.x1));
  b.y1 = static_cast<int>(std::min<int64_t>(FloorDiv(maxY, kSubPixelScale) + 1, scissor.y1));
  return b;
}

// Planes of depth, 1/w and each varying over w, from the snapped positions.
void SetUpPlanes(const ScreenVertex* const v[3], const int64_t X[3], const int64_t Y[3],
                 int varyingCount, Triangle* tri, std::vector<Plane>* planes) {
  const double scale = 1.0 / kSubPixelScale;
  double x0 = X[0] * scale, y0 = Y[0] * scale;
  double dx1 = X[1] * scale - x0, dy1 = Y[1] * scale - y0;
  double dx2 = X[2] * scale - x0, dy2 = Y[2] * scale - y0;
  double invArea = 1.0 / (dx1 * dy2 - dx2 * dy1);
  tri->x0 = static_cast<float>(x0);
  tri->y0 = static_cast<float>(y0);
  tri->z = MakePlane(v[0]->z, v[1]->z, v[2]->z, dx1, dy1, dx2, dy2, invArea);
  tri->invW = MakePlane(v[0]->invW, v[1]->invW, v[2]->invW, dx1, dy1, dx2, dy2, invArea);
  tri->planeOffset = static_cast<int>(planes->size());
  for (int k = 0; k < varyingCount; ++k) {
    double f0 = static_cast<double>(v[0]->v[k]) * v[0]->invW;
    double f1 = static_cast<double>(v[1]->v[k]) * v[1]->invW;
    double f2 = static_cast<double>(v[2]->v[k]) * v[2]->invW;
    planes->push_back(MakePlane(f0, f1, f2, dx1, dy1, dx2, dy2, invArea));
  }
}

}  // namespace

bool SetupTriangle(const ScreenVertex* in[3], int varyingCount, const SetupState& s,
                   Triangle* tri, std::vector<Plane>* planes) {
  int64_t X[3], Y[3];
  if (!Snap(in, X, Y)) return false;
  // Positive area: clockwise as seen on screen (y grows downwards), the
  // winding that is front-facing by default.
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  if (s.cull == Cull::kCounterClockwise && area < 0) return false;
  if (s.cull == Cull::kClockwise && area > 0) return false;

  const ScreenVertex* v[3] = {in[0], in[1], in[2]};
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
  }
  SetUpEdges(X, Y, tri);
  tri->bounds = CoverBounds(X, Y, s.scissor);
  if (tri->bounds.x0 >= tri->bounds.x1 || tri->bounds.y0 >= tri->bounds.y1) return false;
  SetUpPlanes(v, X, Y, varyingCount, tri, planes);
  return true;
}

}  // namespace gpu
