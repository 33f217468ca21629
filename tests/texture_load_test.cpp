// Textures from image files: every PNG colour type and the JPEG flavours
// decode to the right texels and format, the mip chain is box-filtered, the
// extended arguments are honoured, and damaged files fail cleanly.
#include <d3dx8.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "fixture_pixels.h"
#include "fresh_process.h"
#include "platform/d3d8/objects.h"
#include "platform/gpu/gpu.h"
#include "sanitizers.h"
#include "virtual_device.h"

namespace {

// Loads images through the D3DX calls into textures on a virtual device, then locks the levels and
// compares texels with reference patterns or with means worked out from the level above. The
// fixture opens a device for each test and, once it is closed, expects the live object count back
// at its start, so a test must release what it loads. Work that might block, or whose peak memory
// is measured, runs in a fresh process that sends its findings back as key=value lines for the
// parent to check.
const std::string kFixtures = GRASS_SOURCE_DIR "/tests/fixtures/";

// Names the pattern a file holds, not its encoding, so several files can share one: rgb.png and
// palette.png both decode to kRgb.
enum class Content { kRgb, kRgba, kGrey, kGreyAlpha, kBits, kBlocks, kGreyBlocks };

// g must fit in eight bits, or it would spill into the next channel; 0x11 becomes 0x111111.
uint32_t GreyRgb(uint32_t g) { return g << 16 | g << 8 | g; }

// The expected texel at (x, y) of a fixture's top level.
uint32_t Expected(Content content, int x, int y) {
  using namespace fixture_pixels;
  // i indexes a pattern four texels wide, and block one of 8x8 squares, two to a row: (9, 3) is
  // block 1 and (3, 9) is block 2. Each case uses just the one that suits its image size. The 3x2
  // and 1x4 files also go through i, so they must match the top left corner of the 4x4 pattern.
  const int i = y * 4 + x, block = (y / 8) * 2 + x / 8;
  switch (content) {
    case Content::kRgb:
      return 0xFF000000u | kRgb[i];
    case Content::kRgba:
      return uint32_t{kAlpha[i]} << 24 | kRgb[i];
    case Content::kGrey:
      return 0xFF000000u | GreyRgb(Grey(i));
    case Content::kGreyAlpha:
      return uint32_t{kAlpha[i]} << 24 | GreyRgb(Grey(i));
    case Content::kBits:
      return kBits[i] ? 0xFFFFFFFFu : 0xFF000000u;
    case Content::kBlocks:
      return 0xFF000000u | kBlocks[block];
    case Content::kGreyBlocks:
      return 0xFF000000u | GreyRgb(kGreyBlocks[block]);
  }
  return 0;
}

// Halves the longer side, rounding down, until it reaches 1: 16 gives 5 levels, 8192 gives 14, and
// a 3x2 image gives 2 because 3 / 2 is already 1.
DWORD FullChain(UINT width, UINT height) {
  DWORD levels = 1;
  for (UINT side = width > height ? width : height; side > 1; side /= 2) ++levels;
  return levels;
}

// c counts from the low byte: 0 is blue, 1 green, 2 red and 3 alpha.
int Channel(uint32_t argb, int c) { return static_cast<int>((argb >> (8 * c)) & 0xFF); }

// A file that can't be opened yields an empty vector, so a caller has to check for that before
// relying on the bytes.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(kFixtures + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TextureLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the device opens, so that the comparison in TearDown covers the device's own
    // objects as well as the test's textures.
    liveAtStart = d3d8::LiveObjectCount();
    ASSERT_TRUE(vd.Open());
    device = vd.device;
  }
  void TearDown() override {
    // The device has to be closed before the count is compared, as its own objects are still live
    // until then.
    vd.Close();
    EXPECT_EQ(d3d8::LiveObjectCount(), liveAtStart);
  }

  // The caller owns the texture and must release it. A failed load comes back as null; the check
  // here is that the result code and the pointer agree.
  IDirect3DTexture8* Load(const std::string& name) {
    IDirect3DTexture8* texture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileA(device, (kFixtures + name).c_str(), &texture);
    EXPECT_EQ(SUCCEEDED(hr), texture != nullptr) << name;
    return texture;
  }

  // All texels of one level, tightly packed, as A8R8G8B8.
  static std::vector<uint32_t> Texels(IDirect3DTexture8* texture, UINT level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    std::vector<uint32_t> out;
    D3DLOCKED_RECT locked;
    // A failed lock gives an empty vector, which is why callers compare the size before they index
    // it.
    if (texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
    for (UINT y = 0; y < desc.Height; ++y) {
      // Pitch is in bytes and may exceed the row's texels, so the step is taken on a byte pointer
      // and just Width texels are copied. Four bytes are read per texel, so 16-bit and 8-bit
      // textures must be locked by hand instead.
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch);
      out.insert(out.end(), row, row + desc.Width);
    }
    texture->UnlockRect(level);
    return out;
  }

  static void ExpectSize(IDirect3DTexture8* texture, UINT level, UINT width, UINT height) {
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, width) << "level " << level;
    EXPECT_EQ(desc.Height, height) << "level " << level;
  }

  VirtualDevice vd;
  IDirect3DDevice8* device = nullptr;
  int liveAtStart = 0;
};

TEST_F(TextureLoadTest, DecodesEveryKindOfImage) {
  struct Case {
    const char* file;
    Content content;
    D3DFORMAT format;
    UINT size;
    // The largest difference allowed per channel. PNG is lossless and must match exactly; JPEG is
    // lossy, so its flat blocks may be off by 3.
    int tolerance;
  } cases[] = {
      {"rgb.png", Content::kRgb, D3DFMT_X8R8G8B8, 4, 0},
      {"rgba.png", Content::kRgba, D3DFMT_A8R8G8B8, 4, 0},
      {"rgba_interlaced.png", Content::kRgba, D3DFMT_A8R8G8B8, 4, 0},
      {"rgba16.png", Content::kRgba, D3DFMT_A8R8G8B8, 4, 0},
      {"palette.png", Content::kRgb, D3DFMT_X8R8G8B8, 4, 0},
      {"palette_trns.png", Content::kRgba, D3DFMT_A8R8G8B8, 4, 0},
      {"grey.png", Content::kGrey, D3DFMT_X8R8G8B8, 4, 0},
      {"grey_alpha.png", Content::kGreyAlpha, D3DFMT_A8R8G8B8, 4, 0},
      {"grey_1bit.png", Content::kBits, D3DFMT_X8R8G8B8, 4, 0},
      {"png_named.jpg", Content::kRgba, D3DFMT_A8R8G8B8, 4, 0},  // told apart by its bytes
      {"baseline.jpg", Content::kBlocks, D3DFMT_X8R8G8B8, 16, 3},
      {"progressive.jpg", Content::kBlocks, D3DFMT_X8R8G8B8, 16, 3},
      {"grey.jpg", Content::kGreyBlocks, D3DFMT_X8R8G8B8, 16, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IDirect3DTexture8* texture = Load(c.file);
    if (!texture) continue;
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    ExpectSize(texture, 0, c.size, c.size);
    std::vector<uint32_t> top = Texels(texture, 0);
    ASSERT_EQ(top.size(), static_cast<size_t>(c.size * c.size));
    for (UINT y = 0; y < c.size; ++y)
      for (UINT x = 0; x < c.size; ++x) {
        uint32_t got = top[y * c.size + x], want = Expected(c.content, x, y);
        // Without alpha the texel's top byte is padding.
        if (c.format == D3DFMT_X8R8G8B8) got |= 0xFF000000u;
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(Channel(got, ch), Channel(want, ch), c.tolerance)
              << "texel " << x << "," << y << std::hex << " got " << got << " want " << want;
      }

    // A complete chain, each level the 2x2 box mean of the one above.
    DWORD levels = FullChain(c.size, c.size);
    // Fatal on a mismatch, since the loop below asks for each of these levels.
    ASSERT_EQ(texture->GetLevelCount(), levels);
    // The means are taken from the decoded texels, not from the reference pattern, so JPEG error
    // doesn't enter and every level can be compared exactly.
    std::vector<uint32_t> above = top;
    for (UINT level = 1, side = c.size / 2; level < levels; ++level, side /= 2) {
      ExpectSize(texture, level, side, side);
      std::vector<uint32_t> texels = Texels(texture, level);
      ASSERT_EQ(texels.size(), static_cast<size_t>(side * side));
      for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            UINT w = side * 2;
            int sum = Channel(above[2 * y * w + 2 * x], ch) +
                      Channel(above[2 * y * w + 2 * x + 1], ch) +
                      Channel(above[(2 * y + 1) * w + 2 * x], ch) +
                      Channel(above[(2 * y + 1) * w + 2 * x + 1], ch);
            // Adding 2 rounds to the nearest value: channels 255, 0, 0, 0 sum to 255, and 257 / 4
            // gives 64 where plain division would give 63. The top byte is checked too, so padding
            // in an X8R8G8B8 texture must follow the same rule as alpha.
            EXPECT_EQ(Channel(texels[y * side + x], ch), (sum + 2) / 4)
                << "level " << level << " texel " << x << "," << y;
          }
      // The next level is made from this one's rounded texels, so going back to the top level for
      // each mean could differ by a rounding step.
      above = texels;
    }
    texture->Release();
  }
}

TEST_F(TextureLoadTest, OddAndThinImagesGetFullChains) {
  // 3x2: the second and last level, 1x1, is the mean of all six texels.
  IDirect3DTexture8* odd = Load("odd_3x2.png");
  ASSERT_NE(odd, nullptr);
  ASSERT_EQ(odd->GetLevelCount(), 2u);
  ExpectSize(odd, 0, 3, 2);
  ExpectSize(odd, 1, 1, 1);
  std::vector<uint32_t> last = Texels(odd, 1);
  ASSERT_EQ(last.size(), 1u);
  // A plain 2x2 box would miss the third column, so the sum runs over all three. Adding 3, half
  // the divisor, rounds the mean of six to the nearest value.
  for (int ch = 0; ch < 4; ++ch) {
    int sum = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) sum += Channel(Expected(Content::kRgba, x, y), ch);
    EXPECT_EQ(Channel(last[0], ch), (sum + 3) / 6) << "channel " << ch;
  }
  odd->Release();

  // 1x4: levels 1x4, 1x2, 1x1.
  IDirect3DTexture8* column = Load("column_1x4.png");
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->GetLevelCount(), 3u);
  ExpectSize(column, 0, 1, 4);
  ExpectSize(column, 1, 1, 2);
  ExpectSize(column, 2, 1, 1);
  std::vector<uint32_t> half = Texels(column, 1);
  ASSERT_EQ(half.size(), 2u);
  // Texel 1 of the 1x2 level covers rows 2 and 3 of the top level. There is no second column to
  // average, so the mean is of two texels, with a half rounded up. The pattern has no alpha, so
  // three channels are compared.
  for (int ch = 0; ch < 3; ++ch) {
    int a = Channel(Expected(Content::kRgb, 0, 2), ch),
        b = Channel(Expected(Content::kRgb, 0, 3), ch);
    EXPECT_EQ(Channel(half[1], ch), (a + b + 1) / 2) << "channel " << ch;
  }
  column->Release();
}

TEST_F(TextureLoadTest, ExtendedArgumentsAreHonoured) {
  const std::string rgb = kFixtures + "rgb.png";
  IDirect3DTexture8* texture = nullptr;
  D3DXIMAGE_INFO info{};

  // Smaller size, one level, a 16-bit format; the image info describes the file.
  ASSERT_EQ(
      D3DXCreateTextureFromFileExA(device, rgb.c_str(), 2, 2, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED,
                                   D3DX_FILTER_BOX, D3DX_DEFAULT, 0, &info, nullptr, &texture),
      D3D_OK);
  // The info keeps the file's own 4x4 size and format although the texture made from it is 2x2 in
  // 5:6:5.
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
  EXPECT_EQ(texture->GetLevelCount(), 1u);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
  ExpectSize(texture, 0, 2, 2);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Top right 2x2 box: 0000FF, FFFFFF, 123456, FEDCBA -> 8484C4, as 5:6:5.
  uint16_t packed = static_cast<const uint16_t*>(locked.pBits)[1];
  // Index 1 is the second texel of the first row. 0x84 is 132, giving 16 in five bits and 33 in
  // six; 0xC4 is 196, giving 24 in five bits. Together they make 0x8438.
  EXPECT_EQ(packed, ((0x84 >> 3) << 11) | ((0x84 >> 2) << 5) | (0xC4 >> 3));
  texture->UnlockRect(0);
  texture->Release();

  // A luminance format keeps the grey levels.
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device, (kFixtures + "grey.png").c_str(), D3DX_DEFAULT,
                                         D3DX_DEFAULT, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED,
                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3D_OK);
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int i = 0; i < 16; ++i) {
    const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + (i / 4) * locked.Pitch;
    // Sixteen levels in steps of 17 run from 0 to 255, so both ends of the range are covered.
    EXPECT_EQ(row[i % 4], i * 17) << "texel " << i;
  }
  texture->UnlockRect(0);
  texture->Release();

  // A colour key makes its colour transparent black and the texture gains alpha.
  ASSERT_EQ(
      D3DXCreateTextureFromFileExA(device, rgb.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                   D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                   0xFFFF0000, nullptr, nullptr, &texture),
      D3D_OK);
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels = Texels(texture, 0);
  // Texel 0 is opaque red, the key, and loses its colour along with its alpha. The green texel
  // beside it stays as it was, fully opaque.
  EXPECT_EQ(texels[0], 0u);
  EXPECT_EQ(texels[1], 0xFF00FF00u);
  texture->Release();

  // The plain call reads a name relative to the working directory.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the load's result is asserted; otherwise a failed load would leave later tests in the fixtures
  // directory.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(kFixtures.c_str()), 0);
  HRESULT hr = D3DXCreateTextureFromFileA(device, "grey.png", &texture);
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_EQ(hr, D3D_OK);
  EXPECT_EQ(Texels(texture, 0)[1], 0xFF111111u);
  texture->Release();
}

TEST_F(TextureLoadTest, DamagedFilesFailCleanly) {
  const char* files[] = {"no_such_file.png", "empty.png",   "truncated.png",
                         "truncated.jpg",    "bad_crc.png", "garbage.png",
                         "huge.png",         "huge.jpg",    "many_scans.jpg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // Starts as a non-null value so that a failing call which leaves the pointer alone is noticed.
    IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(1);
    testing::internal::CaptureStderr();
    HRESULT hr = D3DXCreateTextureFromFileA(device, (kFixtures + file).c_str(), &texture);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(hr, 0);
    EXPECT_EQ(texture, nullptr);
    // One line naming the file.
    EXPECT_NE(said.find(file), std::string::npos) << said;
    // The first newline must also be the last character, which rules out a second line. An empty
    // message would pass this comparison, because npos equals size() - 1 when the size is 0, but
    // the search for the file name has already rejected it.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }
  testing::internal::CaptureStderr();
  IDirect3DTexture8* texture = nullptr;
  D3DXCreateTextureFromFileA(device, (kFixtures + "garbage.png").c_str(), &texture);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("garbage.png: not a PNG or JPEG image"),
            std::string::npos);
  testing::internal::CaptureStderr();
  D3DXCreateTextureFromFileA(device, (kFixtures + "huge.png").c_str(), &texture);
  // The message has to give the dimensions claimed in the file, so a reader can see why it was
  // refused.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("100000x100000"), std::string::npos);
  EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, "rgb.png", &texture), D3DERR_INVALIDCALL);
}

// Only regular files are opened: a FIFO would wait for a writer forever. A
// child bounds the wait, so a regression fails instead of hanging. No device
// lives in this process while it forks: a child must not inherit locks held by
// running workers.
TEST(TextureLoadFiles, RefusesWhatIsNotARegularFile) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/texture_load_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/grass.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A directory, a FIFO that nobody writes to and a device whose data never ends: reading the last
  // two could go on forever.
  for (const std::string& path : {std::string(dir), fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    ChildReport r = RunInFreshProcess(
        [&] {
          // The device is opened inside the child, after the fork, so that its workers belong to
          // the process that uses them.
          VirtualDevice v;
          if (!v.Open()) return std::string("error=no device");
          IDirect3DTexture8* texture = nullptr;
          // The message is captured in the child and returned in the report, since the parent
          // can't capture what another process prints.
          testing::internal::CaptureStderr();
          HRESULT hr = D3DXCreateTextureFromFileA(v.device, path.c_str(), &texture);
          std::string said = testing::internal::GetCapturedStderr();
          return "failed=" + std::to_string(FAILED(hr) && !texture) + "\nsaid=" + said;
        },
        10);
    ASSERT_TRUE(r.exitedNormally) << "the loader blocked";
    EXPECT_EQ(r.Get("failed"), "1");
    EXPECT_EQ(r.Get("said"), path + ": not a regular file");
  }
  // The FIFO goes first because rmdir removes only an empty directory.
  unlink(fifo.c_str());
  rmdir(dir);
}

TEST_F(TextureLoadTest, LoadsFromMemory) {
  std::vector<uint8_t> bytes = ReadFixture("rgba.png");
  ASSERT_FALSE(bytes.empty());
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, bytes.data(), static_cast<UINT>(bytes.size()),
                                              &texture),
            D3D_OK);
  // Texel 6 is x = 2, y = 1 of the 4x4 image. Its half alpha and three different colour bytes
  // would show up channels in the wrong order.
  EXPECT_EQ(Texels(texture, 0)[6], 0x80123456u);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  texture->Release();

  testing::internal::CaptureStderr();
  // A PNG has an 8-byte signature, then 8 bytes of chunk length and type, so 20 bytes end inside
  // the header, after the width and before the height. The call must fail without reading past the
  // size it was given.
  EXPECT_LT(D3DXCreateTextureFromFileInMemory(device, bytes.data(), 20, &texture), 0);
  EXPECT_EQ(texture, nullptr);
  EXPECT_LT(D3DXCreateTextureFromFileInMemory(device, bytes.data(), 0, &texture), 0);
  // Ends the capture and drops the messages; the results are what matters here.
  testing::internal::GetCapturedStderr();
}

TEST_F(TextureLoadTest, DemoImages) {
  struct Case {
    const char* file;
    D3DFORMAT format;
  } cases[] = {{"grass.png", D3DFMT_A8R8G8B8}, {"ground.jpg", D3DFMT_X8R8G8B8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(
                  device, (GRASS_SOURCE_DIR "/media/" + std::string(c.file)).c_str(), &texture),
              D3D_OK);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(texture->GetLevelCount(), FullChain(desc.Width, desc.Height));
    if (c.format == D3DFMT_A8R8G8B8) {
      // Only fully opaque or fully clear texels, green everywhere, and a
      // blade that stands on the bottom row.
      std::vector<uint32_t> texels = Texels(texture, 0);
      int opaque = 0, opaqueBottom = 0;
      for (size_t i = 0; i < texels.size(); ++i) {
        uint32_t a = texels[i] >> 24;
        EXPECT_TRUE(a == 0 || a == 255) << "texel " << i;
        // Clear texels are checked too, because filtering blends their colour into the blade's
        // edges even though they are invisible themselves.
        EXPECT_GT(Channel(texels[i], 1), Channel(texels[i], 2)) << "texel " << i;
        opaque += a == 255;
        // Texels packs the rows without gaps, so the last Width entries are the bottom row.
        opaqueBottom += a == 255 && i >= texels.size() - desc.Width;
      }
      EXPECT_GT(opaque, static_cast<int>(texels.size() / 10));
      EXPECT_GT(opaqueBottom, 0);
    }
    texture->Release();
  }
}

// The call through a pointer of the type it fills, which starts out as
// garbage: a failed call must clear it.
template <typename T>
std::function<HRESULT(IUnknown**)> Filling(std::function<HRESULT(T**)> call) {
  // The call gets a pointer of its real type, and the result is then converted to IUnknown*, so
  // cases making different interfaces can share one loop. It is copied out on failure as well,
  // which lets the loop see a pointer that wasn't cleared.
  return [call](IUnknown** out) {
    T* made = reinterpret_cast<T*>(1);
    HRESULT hr = call(&made);
    *out = made;
    return hr;
  };
}

// Memory runs out at each allocation a call makes in turn: every failure is a
// failed call that leaves no object and no memory behind (and, from D3DX,
// says so); once nothing is left to fail, the same call succeeds.
TEST_F(TextureLoadTest, RunningOutOfMemoryFailsTheCallCleanly) {
  // The files are read before the loop so that the allocations made to fail are those of the call
  // under test, not of reading its input. The cases hold these locals by reference.
  const std::vector<uint8_t> png = ReadFixture("rgba.png"), jpeg = ReadFixture("baseline.jpg");
  const std::string keyed = kFixtures + "progressive.jpg";
  using Texture = IDirect3DTexture8;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = vd.window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  struct Case {
    const char* what;
    std::function<HRESULT(IUnknown**)> call;
    // Whether a failure has to print a message that mentions memory; the D3DX calls do, the plain
    // device calls need not.
    bool says;
  } cases[] = {
      {"PNG in memory", Filling<Texture>([&](Texture** t) {
         return D3DXCreateTextureFromFileInMemory(device, png.data(), UINT(png.size()), t);
       }),
       true},
      {"JPEG in memory, resized to 16-bit texels", Filling<Texture>([&](Texture** t) {
         return D3DXCreateTextureFromFileInMemoryEx(
             device, jpeg.data(), UINT(jpeg.size()), 5, 3, D3DX_DEFAULT, 0, D3DFMT_R5G6B5,
             D3DPOOL_MANAGED, D3DX_FILTER_BOX, D3DX_FILTER_POINT, 0, nullptr, nullptr, t);
       }),
       true},
      {"colour-keyed file", Filling<Texture>([&](Texture** t) {
         return D3DXCreateTextureFromFileExA(device, keyed.c_str(), D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                             D3DX_DEFAULT, D3DX_DEFAULT, 0xFFC04020, nullptr,
                                             nullptr, t);
       }),
       true},
      {"device texture", Filling<Texture>([&](Texture** t) {
         return device->CreateTexture(64, 32, 0, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, t);
       }),
       false},
      {"device with four workers", Filling<IDirect3DDevice8>([&](IDirect3DDevice8** d) {
         // Four workers bring the allocations for starting threads into the test. The count is set
         // back to 0 after success and failure alike, because this call is repeated for each
         // allocation.
         gpu::SetWorkerThreadCount(4);
         HRESULT hr = vd.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                           D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, d);
         gpu::SetWorkerThreadCount(0);
         return hr;
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's device is already counted here, so a failed call is compared with this number
    // and not with zero.
    int live = d3d8::LiveObjectCount();
    // Each round fails one allocation later than the last. A call that makes 12 allocations fails
    // in rounds 1 to 12, and in round 13 nothing is left to fail, so it must succeed and the loop
    // ends.
    for (int nth = 1; nth < 1000; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocations fail from the " << nth << "th");
      IUnknown* made = nullptr;
      // Neither a success nor one of the accepted memory errors, so a call that never set its
      // result can't pass.
      HRESULT hr = E_FAIL;
      long outstanding = 0;
      testing::internal::CaptureStderr();
      bool failed = RunWithAllocationFailing(nth, [&] { hr = c.call(&made); }, &outstanding);
      std::string said = testing::internal::GetCapturedStderr();
      if (!failed) {
        ASSERT_EQ(hr, D3D_OK);
        ASSERT_NE(made, nullptr);
        made->Release();
        // Success in the first round would mean that no allocation was ever made to fail and the
        // case had tested nothing.
        EXPECT_GT(nth, 1);
        break;
      }
      EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY) << std::hex << hr;
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(d3d8::LiveObjectCount(), live);
      EXPECT_EQ(outstanding, 0);
      if (c.says) {
        EXPECT_NE(said.find("memory"), std::string::npos) << said;
      }
      // Later rounds would most likely repeat the same failure hundreds of times.
      if (HasFailure()) break;
    }
  }
}

// The largest image a texture may hold, 8192 x 8192 in one colour: a 261 KB
// file that decodes to 256 MB.
std::vector<uint8_t> LargestSolidPng() {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where the writer is freed and an empty
  // vector is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Compressed bytes are appended to out as libpng produces them; the pointer passed here is what
  // png_get_io_ptr returns in the callback.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, 8192, 8192, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  std::vector<uint8_t> row(8192 * 3);
  for (size_t i = 0; i < row.size(); i += 3) row[i] = 0x40, row[i + 1] = 0x80, row[i + 2] = 0x20;
  // One row is written 8192 times, so the whole image is never held in memory, and such repetitive
  // data compresses to a very small file.
  for (int y = 0; y < 8192; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The pixels go straight into the texture's top level and each smaller level
// is made from the one above, so the load's peak is the texture and a little.
TEST(TextureLoadMemory, TheLargestImageTakesLittleMoreThanItsTexture) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow and quarantine swell the peak";
  ChildReport r = RunInFreshProcess([] {
    // The file is built before the peak is restarted, so the encoder's memory doesn't count
    // towards the load.
    std::vector<uint8_t> file = LargestSolidPng();
    gpu::SetWorkerThreadCount(1);
    VirtualDevice vd;
    if (!vd.Open()) return std::string("open=failed\n");
    // Restarted once the device is open, so the difference covers the load and not the device.
    long before = RestartPeak();
    IDirect3DTexture8* texture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileInMemory(vd.device, file.data(), UINT(file.size()),
                                                   &texture);
    // Read straight after the load, before the locks below can add to it. VmHWM is the process's
    // highest resident size, in kilobytes.
    long peak = StatusKilobytes("VmHWM:");
    std::string report = "file_kb=" + std::to_string(file.size() / 1024) + "\nhr=" +
                         std::to_string(hr) + "\npeak_mb=" + std::to_string((peak - before) / 1024) +
                         "\nlevels=" + std::to_string(texture ? texture->GetLevelCount() : 0) + "\n";
    if (texture) {
      D3DLOCKED_RECT locked;
      // Both ends of the chain: 8192 is 2^13, so level 13 is the single texel that remains after
      // 13 halvings. In a one-colour image it must still have the top level's exact colour, which
      // shows that repeated averaging does not drift.
      for (UINT level : {0u, 13u}) {
        texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY);
        report += "texel=" + std::to_string(*static_cast<const uint32_t*>(locked.pBits)) + "\n";
        texture->UnlockRect(level);
      }
      texture->Release();
    }
    return report;
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_LT(r.GetInt("file_kb"), 300);
  ASSERT_EQ(r.GetInt("hr"), D3D_OK);
  EXPECT_EQ(r.GetInt("levels"), 14);
  ASSERT_EQ(r.Count("texel"), 2);
  // The key appears once per level, so the loop walks the whole range of equal keys and not just
  // the first.
  for (auto it = r.values.lower_bound("texel"); it != r.values.upper_bound("texel"); ++it)
    EXPECT_EQ(std::stoul(it->second), 0xFF408020u);
  // 256 MB at the top, a third more for the smaller levels, and room for the
  // decoder's rows and the allocator.
  EXPECT_LT(r.GetInt("peak_mb"), 256 * 4 / 3 + 32);
  // The top level alone is 256 MB, so a smaller figure would mean the measurement had missed the
  // texture. The upper bound comes to 341 + 32 = 373 MB, which leaves no room for a second
  // full-size copy.
  EXPECT_GT(r.GetInt("peak_mb"), 256);
}

}  // namespace
