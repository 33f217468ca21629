// Texture filtering and addressing at known texel positions, and stages
// without a texture.
#include <algorithm>
#include <cmath>

#include "device_fixture.h"

namespace devicetest {
namespace {

class DeviceSampler : public DeviceFixture {
 protected:
  // A size x size texture with its whole mip chain, each level filled with
  // its own colour of colors (one per level).
  IDirect3DTexture8* MakeFlatLevels(UINT size, const std::vector<uint32_t>& colors) {
    IDirect3DTexture8* tex = nullptr;
    EXPECT_EQ(dev->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex),
              D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), colors.size());
    for (DWORD l = 0; l < tex->GetLevelCount() && l < colors.size(); ++l) {
      D3DSURFACE_DESC desc;
      tex->GetLevelDesc(l, &desc);
      D3DLOCKED_RECT r;
      tex->LockRect(l, &r, nullptr, 0);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x] = colors[l];
      tex->UnlockRect(l);
    }
    return tex;
  }
};

// A plain model of one texture lookup: texel indices through an address mode,
// point sampling at the texel under the coordinate, bilinear between the four
// texel centres around it with eight bits of fraction.
struct ModelTexture {
  int width, height;
  std::vector<uint32_t> texels;
  DWORD addressU, addressV;
  uint32_t border;

  static int Address(int i, int n, DWORD mode) {  // -1: the border colour
    switch (mode) {
      case D3DTADDRESS_WRAP: return ((i % n) + n) % n;
      case D3DTADDRESS_MIRROR: {
        int m = ((i % (2 * n)) + 2 * n) % (2 * n);
        return m < n ? m : 2 * n - 1 - m;
      }
      case D3DTADDRESS_CLAMP: return std::min(std::max(i, 0), n - 1);
      case D3DTADDRESS_BORDER: return i >= 0 && i < n ? i : -1;
      default: return std::min(i < 0 ? -1 - i : i, n - 1);  // mirror once
    }
  }
  int Channel(int x, int y, int shift) const {
    int ax = Address(x, width, addressU), ay = Address(y, height, addressV);
    uint32_t t = ax < 0 || ay < 0 ? border : texels[static_cast<size_t>(ay) * width + ax];
    return static_cast<int>((t >> shift) & 0xFF);
  }
  // Texel-space coordinates; the channel at `shift` on the 0..255 scale.
  double Point(double tu, double tv, int shift) const {
    return Channel(static_cast<int>(std::floor(tu)), static_cast<int>(std::floor(tv)), shift);
  }
  double Bilinear(double tu, double tv, int shift) const {
    double x = tu - 0.5, y = tv - 0.5;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    int fx = static_cast<int>((x - x0) * 256), fy = static_cast<int>((y - y0) * 256);
    int sum = (256 - fx) * (256 - fy) * Channel(x0, y0, shift) +
              fx * (256 - fy) * Channel(x0 + 1, y0, shift) +
              (256 - fx) * fy * Channel(x0, y0 + 1, shift) + fx * fy * Channel(x0 + 1, y0 + 1, shift);
    return sum / 65536.0;
  }
};

// Texels no two alike, opaque.
std::vector<uint32_t> Pattern(int width, int height) {
  std::vector<uint32_t> t;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      t.push_back(0xFF000000u | (((x * 73u + y * 151u + 17u) * 2654435761u) >> 8));
  return t;
}

// An 8-bit result of the model, rounded to nearest; a value at a tie may go either way.
bool MatchesModel(int got, double model) {
  double frac = model - std::floor(model);
  if (std::fabs(frac - 0.5) < 1e-3) return got == std::floor(model) || got == std::ceil(model);
  return got == static_cast<int>(std::floor(model + 0.5));
}

TEST_F(DeviceSampler, EveryFilterAddressModeAndSizeMatchesAPlainModel) {
  // Texel coordinates at pixel centres step by 3/8 across and 5/8 down from
  // well outside the texture to well past it; the 1/512 keeps every centre
  // and every bilinear fraction half a step of 1/256 away from a boundary.
  constexpr int kW = 24, kH = 16;
  const double tu0 = -3.75 + 1.0 / 512, du = 3.0 / 8, tv0 = -2.875 + 1.0 / 512, dv = 5.0 / 8;
  // The rectangle as a fan around an inner point, so that many 4 x 4 blocks
  // are only partly covered by each triangle.
  const float fan[][2] = {{11.37f, 7.21f}, {0, 0},  {9.3f, 0}, {24, 0},   {24, 6.6f},
                          {24, 16},        {13.1f, 16}, {0, 16}, {0, 10.4f}, {0, 0}};
  const DWORD modes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP,
                         D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE};
  const int sizes[][2] = {{4, 4}, {8, 2}, {3, 5}, {1, 1}};
  for (const auto& size : sizes)
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
      for (int m = 0; m < 5; ++m)
        for (int mixed = 0; mixed < 2; ++mixed) {
          ModelTexture model{size[0], size[1], Pattern(size[0], size[1]), modes[m],
                             modes[(m + mixed) % 5], 0x80C04020};
          SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " filter " << filter
                                          << " address " << model.addressU << ","
                                          << model.addressV);
          MakeDevice(kW, kH);
          dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x123456, 1.0f, 0);
          IDirect3DTexture8* tex = MakeTexture(model.width, model.height, model.texels);
          dev->SetTexture(0, tex);
          dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
          dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
          dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
          dev->SetTextureStageState(0, D3DTSS_ADDRESSU, model.addressU);
          dev->SetTextureStageState(0, D3DTSS_ADDRESSV, model.addressV);
          dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, model.border);
          std::vector<TVertex> verts;
          for (const auto& p : fan) {
            // Pixel centres lie on integer screen coordinates.
            float u = static_cast<float>((tu0 + p[0] * du) / model.width);
            float v = static_cast<float>((tv0 + p[1] * dv) / model.height);
            verts.push_back({p[0], p[1], 0.5f, 1, 0xFFFFFFFF, u, v});
          }
          ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, verts, 8, kTVertexFvf), D3D_OK);
          int wrong = 0;
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
              uint32_t got = Pixel(x, y);
              for (int shift : {16, 8, 0}) {
                double tu = tu0 + x * du, tv = tv0 + y * dv;
                double want = filter == D3DTEXF_POINT ? model.Point(tu, tv, shift)
                                                      : model.Bilinear(tu, tv, shift);
                int channel = static_cast<int>((got >> shift) & 0xFF);
                if (!MatchesModel(channel, want) && ++wrong <= 3)
                  ADD_FAILURE() << "pixel " << x << "," << y << " channel at bit " << shift
                                << ": " << channel << ", model " << want;
              }
            }
          EXPECT_EQ(wrong, 0);
          dev->SetTexture(0, nullptr);
          tex->Release();
        }
}

// A 16 x 16 texture whose five levels are each one colour, on an 8 x 8 quad:
// the texture coordinates run from 0 to 2^lod / 2 across and 2^lodV / 2
// down, levels of detail lod and lodV in the two directions.
TEST_F(DeviceSampler, MipLevelsFollowTheLevelOfDetailBiasAndMaxLevel) {
  const std::vector<uint32_t> level = {0xFFC00000, 0xFF00C000, 0xFF0000C0, 0xFF804020,
                                      0xFF2080A0};
  struct Case {
    double lod, lodV;
    DWORD mipFilter;
    float bias;
    DWORD maxLevel;
    int from, to;  // the levels blended
    double weight;  // of `to`
  };
  const Case cases[] = {
      {-1.0, -1.0, D3DTEXF_POINT, 0, 0, 0, 0, 0},    // magnified: the top level
      {1.4, 1.4, D3DTEXF_POINT, 0, 0, 1, 1, 0},      // nearest level
      {1.6, 1.6, D3DTEXF_POINT, 0, 0, 2, 2, 0},
      {0.25, 0.25, D3DTEXF_LINEAR, 0, 0, 0, 1, 0.25},  // just minified
      {0.5, 0.5, D3DTEXF_LINEAR, 0, 0, 0, 1, 0.5},
      {1.25, 1.25, D3DTEXF_LINEAR, 0, 0, 1, 2, 0.25},
      {3.75, 3.75, D3DTEXF_LINEAR, 0, 0, 3, 4, 0.75},
      {6.0, 6.0, D3DTEXF_LINEAR, 0, 0, 4, 4, 0},     // past the smallest level
      {1.25, 2.4, D3DTEXF_POINT, 0, 0, 2, 2, 0},     // the steeper direction counts
      {2.75, 0.5, D3DTEXF_LINEAR, 0, 0, 2, 3, 0.75},
      {0.6, 0.6, D3DTEXF_POINT, 1.0f, 0, 2, 2, 0},   // biased up a level
      {2.25, 2.25, D3DTEXF_LINEAR, -1.0f, 0, 1, 2, 0.25},
      {1.2, 1.2, D3DTEXF_POINT, 0, 2, 3, 3, 0},      // counted from level 2
      {1.5, 1.5, D3DTEXF_LINEAR, 0, 1, 2, 3, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lod " << c.lod << "," << c.lodV << " mip filter "
                                    << c.mipFilter << " bias " << c.bias << " max level "
                                    << c.maxLevel);
    MakeDevice(8, 8);
    IDirect3DTexture8* tex = MakeFlatLevels(16, level);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
    DWORD bias;
    std::memcpy(&bias, &c.bias, 4);
    dev->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bias);
    dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, c.maxLevel);
    float across = static_cast<float>(std::exp2(c.lod) / 2);
    float down = static_cast<float>(std::exp2(c.lodV) / 2);
    Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 8, 8, 0.5f, 0xFFFFFFFF, 0, 0, across, down), 2,
         kTVertexFvf);
    uint32_t got = Pixel(5, 3);
    for (int shift : {16, 8, 0}) {
      double a = (level[c.from] >> shift) & 0xFF, b = (level[c.to] >> shift) & 0xFF;
      EXPECT_TRUE(MatchesModel(static_cast<int>((got >> shift) & 0xFF), a + (b - a) * c.weight))
          << "channel at bit " << shift << ": " << ((got >> shift) & 0xFF) << ", model "
          << a + (b - a) * c.weight;
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
  }
}

TEST_F(DeviceSampler, FiltersAndAddressesAtKnownTexelPositions) {
  // Two texels, black then white. The 8-pixel quad maps pixel centre x to
  // u = x / 8, that is texel coordinate x / 4: linear filtering centres on
  // texel 0 at x = 2 and on texel 1 at x = 6.
  struct Case {
    DWORD filter, address;
    int x;
    uint32_t grey;
  };
  const Case cases[] = {
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 2, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 4, 0x80},   // halfway, rounded to nearest
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 3, 0x40},   // a quarter of the way
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 6, 0xFF},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 0, 0x80},   // blends with texel 1 across the wrap
      {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, 0, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 10, 0x00},  // u = 1.25: the pattern repeats
      {D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, 10, 0xFF},
      {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 10, 0xFF},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 3, 0x00},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 4, 0xFF},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 9, 0x00},
      {D3DTEXF_POINT, D3DTADDRESS_BORDER, 9, 0x20},  // the border colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " address " << c.address
                                    << " x " << c.x);
    MakeDevice(16, 2);
    IDirect3DTexture8* tex = MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF});
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, c.address);
    dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0xFF202020);
    Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 16, 2, 0.5f, 0xFFFFFFFF, 0, 0, 2, 1), 2, kTVertexFvf);
    EXPECT_EQ(Pixel(c.x, 0), c.grey * 0x010101u);
    dev->SetTexture(0, nullptr);
    tex->Release();
  }
}

TEST_F(DeviceSampler, MipFilterNoneSamplesOnlyTheTopLevel) {
  MakeDevice(4, 4);
  // Level 0 is red, every smaller level green.
  std::vector<uint32_t> colors(7, 0xFF00FF00);
  colors[0] = 0xFFFF0000;
  IDirect3DTexture8* tex = MakeFlatLevels(64, colors);
  dev->SetTexture(0, tex);
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  // The 64-texel texture squeezed onto 4 pixels: far into minification.
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFFFFFF), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFF0000u);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFFFFFF), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x00FF00u);
  dev->SetTexture(0, nullptr);
  tex->Release();
}

// Stage 0 with the texture as argument 1, the diffuse colour as argument 2
// and the texture factor as argument 0: every colour operation against the
// manual's formula, with argument 1 also complemented and alpha-replicated.
TEST_F(DeviceSampler, StageColourOperationsMatchTheirFormulas) {
  const D3DCOLOR texel = 0x9060A0C0, diffuse = 0x70C04020, factor = 0x50306090;
  auto unpack = [](D3DCOLOR c, double* out) {
    for (int k = 0; k < 3; ++k) out[k] = ((c >> (16 - 8 * k)) & 0xFF) / 255.0;
    out[3] = (c >> 24) / 255.0;
  };
  double t[4], d[4], f[4];
  unpack(texel, t);
  unpack(diffuse, d);
  unpack(factor, f);
  // x, y, z: arguments 1, 2 and 0 of this channel; xa: argument 1's alpha;
  // t, d and f: the texel, diffuse and factor alphas.
  struct Args {
    double x, y, z, xa, t, d, f;
  };
  struct Op {
    DWORD op;
    double (*formula)(const Args&);
  };
  const Op ops[] = {
      {D3DTOP_SELECTARG1, [](const Args& a) { return a.x; }},
      {D3DTOP_SELECTARG2, [](const Args& a) { return a.y; }},
      {D3DTOP_MODULATE, [](const Args& a) { return a.x * a.y; }},
      {D3DTOP_MODULATE2X, [](const Args& a) { return 2 * a.x * a.y; }},
      {D3DTOP_MODULATE4X, [](const Args& a) { return 4 * a.x * a.y; }},
      {D3DTOP_ADD, [](const Args& a) { return a.x + a.y; }},
      {D3DTOP_ADDSIGNED, [](const Args& a) { return a.x + a.y - 0.5; }},
      {D3DTOP_ADDSIGNED2X, [](const Args& a) { return 2 * (a.x + a.y - 0.5); }},
      {D3DTOP_SUBTRACT, [](const Args& a) { return a.x - a.y; }},
      {D3DTOP_ADDSMOOTH, [](const Args& a) { return a.x + a.y - a.x * a.y; }},
      {D3DTOP_BLENDDIFFUSEALPHA, [](const Args& a) { return a.x * a.d + a.y * (1 - a.d); }},
      {D3DTOP_BLENDTEXTUREALPHA, [](const Args& a) { return a.x * a.t + a.y * (1 - a.t); }},
      {D3DTOP_BLENDFACTORALPHA, [](const Args& a) { return a.x * a.f + a.y * (1 - a.f); }},
      {D3DTOP_BLENDTEXTUREALPHAPM, [](const Args& a) { return a.x + a.y * (1 - a.t); }},
      // The current colour is the diffuse at stage 0.
      {D3DTOP_BLENDCURRENTALPHA, [](const Args& a) { return a.x * a.d + a.y * (1 - a.d); }},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, [](const Args& a) { return a.x + a.xa * a.y; }},
      {D3DTOP_MODULATECOLOR_ADDALPHA, [](const Args& a) { return a.x * a.y + a.xa; }},
      {D3DTOP_MODULATEINVALPHA_ADDCOLOR, [](const Args& a) { return (1 - a.xa) * a.y + a.x; }},
      {D3DTOP_MODULATEINVCOLOR_ADDALPHA, [](const Args& a) { return (1 - a.x) * a.y + a.xa; }},
      {D3DTOP_MULTIPLYADD, [](const Args& a) { return a.z + a.x * a.y; }},
      {D3DTOP_LERP, [](const Args& a) { return a.z * a.x + (1 - a.z) * a.y; }},
  };
  MakeDevice(4, 4);
  IDirect3DTexture8* tex = MakeTexture(1, 1, {texel});
  dev->SetTexture(0, tex);
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
  for (const Op& o : ops)
    for (DWORD modifier : {0u, DWORD{D3DTA_COMPLEMENT}, DWORD{D3DTA_ALPHAREPLICATE}}) {
      SCOPED_TRACE(testing::Message() << "op " << o.op << " modifier " << modifier);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, o.op);
      dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | modifier);
      ASSERT_EQ(DrawRect(0, 0, 4, 4, 0.5f, diffuse), D3D_OK);
      uint32_t got = Pixel(1, 1);
      for (int c = 0; c < 3; ++c) {
        double x = modifier == D3DTA_ALPHAREPLICATE ? t[3] : t[c];
        double xa = t[3];
        if (modifier == D3DTA_COMPLEMENT) x = 1 - x, xa = 1 - xa;
        const Args args = {x, d[c], f[c], xa, t[3], d[3], f[3]};
        double want = std::min(std::max(o.formula(args), 0.0), 1.0) * 255;
        int have = static_cast<int>((got >> (16 - 8 * c)) & 0xFF);
        EXPECT_TRUE(MatchesModel(have, want)) << "channel " << c << ": " << have << ", model "
                                              << want;
      }
    }
  // The dot product goes to every channel.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  ASSERT_EQ(DrawRect(0, 0, 4, 4, 0.5f, diffuse), D3D_OK);
  double dot = 0;
  for (int c = 0; c < 3; ++c) dot += (t[c] - 0.5) * (d[c] - 0.5);
  double want = std::min(std::max(4 * dot, 0.0), 1.0) * 255;
  for (int c = 0; c < 3; ++c)
    EXPECT_TRUE(MatchesModel(static_cast<int>((Pixel(1, 1) >> (16 - 8 * c)) & 0xFF), want));
  dev->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceSampler, StagesModulateAndPassThroughWithoutATexture) {
  MakeDevice(4, 4);
  // No texture: stage 0's MODULATE passes the diffuse colour on.
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFF336699), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x336699u);
  // With one: texture times diffuse, rounded to nearest.
  IDirect3DTexture8* tex = MakeTexture(1, 1, {0xFF808080});
  dev->SetTexture(0, tex);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x804000u);
  // A second stage adding the texture factor, then a complemented argument.
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000040);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x804040u);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFFFFBFu);
  // Each stage's result is clamped before the next reads it: red and green
  // saturate at stage 0, then lose a quarter.
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF404040);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0xBFBF40u);
  dev->SetTexture(0, nullptr);
  tex->Release();
}

}  // namespace
}  // namespace devicetest
