// D3DX matrix and vector maths: the camera matrices, products and
// transposes written over their inputs, and the rotation the grass uses.
#include <d3dx8.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Distance in units in the last place between two finite floats.
int64_t UlpDistance(float a, float b) {
  auto key = [](float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i < 0 ? -static_cast<int64_t>(i & 0x7FFFFFFF) : static_cast<int64_t>(i);
  };
  int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

// Whether a float shows as the given seven-significant-digit decimal. Such a
// decimal is often coarser than one ulp (three ulps at 21.8), so this is as
// close as it pins the float down.
bool ShowsAs(float got, double decimal) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", got);
  char want[32];
  std::snprintf(want, sizeof want, "%.7g", decimal);
  return std::strcmp(text, want) == 0;
}

// Expected values given as rounded decimals must show as them; 0 and 1 must
// match exactly.
void ExpectClose(float got, double want, const char* what) {
  if (want == 0.0 || want == 1.0) {
    EXPECT_EQ(got, static_cast<float>(want)) << what;
  } else {
    EXPECT_TRUE(ShowsAs(got, want)) << what << ": " << got << " for " << want;
  }
}

void ExpectMatrix(const D3DXMATRIX& m, const double (&want)[16]) {
  for (int i = 0; i < 16; ++i) {
    std::string what = "element " + std::to_string(i);
    ExpectClose(m.m[i / 4][i % 4], want[i], what.c_str());
  }
}

bool SameBits(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  return std::memcmp(&a, &b, sizeof(D3DMATRIX)) == 0;
}

// Two matrices whose products round differently from any fused or
// reordered evaluation.
D3DXMATRIX MatrixA() {
  return D3DXMATRIX(0.1f, 0.7f, -1.3f, 2.0f, 3.3f, -0.25f, 0.6f, 1.1f, -2.2f, 0.9f, 1.7f, 0.3f,
                    4.1f, -3.9f, 0.05f, 1.0f);
}
D3DXMATRIX MatrixB() {
  return D3DXMATRIX(1.9f, -0.4f, 0.8f, 0.0f, 0.33f, 2.7f, -1.1f, 0.5f, -0.6f, 0.15f, 3.1f, 1.2f,
                    0.7f, -2.5f, 0.45f, 1.0f);
}

// The program's generator and the first blade's turn, as the grass field makes them.
uint32_t g_state = 1;
int NextDraw() {
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int>((g_state >> 16) & 0x7FFF);
}
const float kK = FromBits(0x38000100);
const float kPi = FromBits(0x40490FDB);

float Value(int draw, float scale) {
  float t = static_cast<float>(draw) * kK;
  t = t - 0.5f;
  return t * scale;
}

TEST(D3dxMath, CameraMatricesOfTheDemo) {
  D3DXVECTOR3 eye(0, -20, -10), at(0, 0, -5), up(0, 0, -1);
  D3DXMATRIX view;
  EXPECT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
  ExpectMatrix(view, {1, 0, 0, 0,                   //
                      0, 0.2425356, 0.9701425, 0,   //
                      0, -0.9701425, 0.2425356, 0,  //
                      0, -4.850712, 21.82821, 1});

  D3DXMATRIX proj;
  EXPECT_EQ(
      D3DXMatrixPerspectiveFovLH(&proj, FromBits(0x3FC90FDB), FromBits(0x3FAAAAAB), 1.0f, 1000.0f),
      &proj);
  ExpectMatrix(proj, {0.75, 0, 0, 0,      //
                      0, 1, 0, 0,         //
                      0, 0, 1.001001, 1,  //
                      0, 0, -1.001001, 0});
}

TEST(D3dxMath, MultiplyAndTransposeMayWriteOverTheirInputs) {
  const D3DXMATRIX a = MatrixA(), b = MatrixB();
  D3DXMATRIX product;
  D3DXMatrixMultiply(&product, &a, &b);
  // Element (1, 2) by hand, in the formula's order.
  float e = a._21 * b._13;
  e = e + a._22 * b._23;
  e = e + a._23 * b._33;
  e = e + a._24 * b._43;
  EXPECT_EQ(product._23, e);

  D3DXMATRIX first = a, second = b;
  D3DXMatrixMultiply(&first, &first, &b);
  D3DXMatrixMultiply(&second, &a, &second);
  EXPECT_TRUE(SameBits(first, product));
  EXPECT_TRUE(SameBits(second, product));
  D3DXMATRIX square = a, squareRef;
  D3DXMatrixMultiply(&squareRef, &a, &a);
  D3DXMatrixMultiply(&square, &square, &square);
  EXPECT_TRUE(SameBits(square, squareRef));

  D3DXMATRIX t = a;
  D3DXMatrixTranspose(&t, &t);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[r][c], a.m[c][r]);
}

TEST(D3dxMath, FirstBladeRotationAndVertices) {
  g_state = 1;
  int d1 = NextDraw(), d2 = NextDraw(), d3 = NextDraw(), d4 = NextDraw();
  ASSERT_EQ(d1, 41);
  float turn = Value(d1, 8.0f), offsetX = Value(d2, 80.0f), offsetY = Value(d3, 40.0f);
  float height = Value(d4, 0.5f) + 1.0f;
  float angle = turn * kPi;
  EXPECT_NEAR(angle, -12.53492f, 1e-5f);

  D3DXMATRIX m, r, t, s;
  D3DXMatrixIdentity(&m);
  D3DXMatrixRotationZ(&r, angle);
  ExpectClose(r._11, 0.9995056, "c");
  ExpectClose(r._12, 0.03144188, "s");
  EXPECT_EQ(r._21, -r._12);
  EXPECT_EQ(r._22, r._11);
  EXPECT_EQ(r._33, 1.0f);
  EXPECT_EQ(r._44, 1.0f);
  D3DXMatrixMultiply(&m, &m, &r);
  D3DXMatrixMultiply(&m, &m, D3DXMatrixTranslation(&t, offsetX, offsetY, 0));
  D3DXMatrixMultiply(&m, &m, D3DXMatrixScaling(&s, 1, 1, height));

  struct Case {
    D3DXVECTOR3 in;
    double x, y, z;
  } cases[] = {{{-10, 0, 0}, -4.908229, -12.58225, 0},
               {{10, 0, 0}, 15.08188, -11.95341, 0},
               {{10, 0, -10}, 15.08188, -11.95341, -11.54370}};
  for (const Case& c : cases) {
    D3DXVECTOR4 out;
    D3DXVec3Transform(&out, &c.in, &m);
    ExpectClose(out.x, c.x, "x");
    ExpectClose(out.y, c.y, "y");
    ExpectClose(out.z, c.z, "z");
    EXPECT_EQ(out.w, 1.0f);
  }
}

// The sine and cosine are rounded once to the float nearest the true value
// for every angle the grass field uses: checked against long double.
TEST(D3dxMath, RotationIsCorrectlyRoundedForEveryBladeAngle) {
  g_state = 1;
  for (int blade = 0; blade < 400; ++blade) {
    float angle = Value(NextDraw(), 8.0f) * kPi;
    NextDraw(), NextDraw(), NextDraw();
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, angle);
    long double a = angle;
    EXPECT_EQ(r._11, static_cast<float>(std::cos(a))) << "blade " << blade;
    EXPECT_EQ(r._12, static_cast<float>(std::sin(a))) << "blade " << blade;
  }
}

TEST(D3dxMath, TransformKeepsTheFourthComponent) {
  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, FromBits(0x3FC90FDB), FromBits(0x3FAAAAAB), 1.0f, 1000.0f);
  D3DXVECTOR3 p(3, 4, 10);
  D3DXVECTOR4 out;
  EXPECT_EQ(D3DXVec3Transform(&out, &p, &proj), &out);
  EXPECT_EQ(out.x, 2.25f);
  EXPECT_EQ(out.y, 4.0f);
  EXPECT_EQ(out.w, 10.0f);  // w = z under a projection
  EXPECT_LE(UlpDistance(out.z, 10.0f * 1.001001f - 1.001001f), 1);
}

TEST(D3dxMath, VectorOperations) {
  D3DXVECTOR3 a(1, 2, 3), b(4, -5, 6), out;
  EXPECT_EQ(D3DXVec3Dot(&a, &b), 12.0f);
  EXPECT_TRUE(*D3DXVec3Cross(&out, &a, &b) == D3DXVECTOR3(27, 6, -13));
  EXPECT_TRUE(*D3DXVec3Subtract(&out, &a, &b) == D3DXVECTOR3(-3, 7, -3));
  D3DXVECTOR3 v(3, 0, 4);
  EXPECT_EQ(D3DXVec3Length(&v), 5.0f);
  EXPECT_TRUE(*D3DXVec3Normalize(&out, &v) == D3DXVECTOR3(0.6f, 0, 0.8f));
  D3DXVec3Normalize(&v, &v);  // in place
  EXPECT_TRUE(v == D3DXVECTOR3(0.6f, 0, 0.8f));
  D3DXVECTOR3 zero(0, 0, 0);
  D3DXVec3Normalize(&out, &zero);  // no NaNs from a zero vector
  EXPECT_TRUE(out == zero);
}

}  // namespace
