// Finding, opening and rendering fonts, cached process-wide.
//
// Three bounded caches, each least-recently-used first out:
//   lookups:   font description -> which file, size and synthesis to use
//   faces:     font file -> open FreeType face
//   instances: face + size + mode -> FreeType size and up to 256 glyphs
// Fonts hold their instance with a shared_ptr, so eviction never pulls a face
// from under a live font; every shared_ptr is dropped with the mutex held.
#ifndef GRASS_FONT_FILE
#include <fontconfig/fontconfig.h>
#endif
#include <sys/mman.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "font_glyphs.h"
#include "font_internal.h"
#include "../common/diagnostics.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through this macro and Clang through __has_feature; either one
// brings in the leak checker calls that Config makes.
#define GRASS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRASS_LSAN 1
#endif
#endif
#ifdef GRASS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace d3dx8 {

namespace {

// The limits count entries, not bytes. An evicted face stays open while an instance still holds
// it, so more than kMaxFaces faces can be open at once.
constexpr size_t kMaxLookups = 64;
constexpr size_t kMaxFaces = 8;
constexpr size_t kMaxInstances = 16;
constexpr int kDefaultHeight = 12;  // lfHeight 0

// A list holds the entries in order of use and a map points into it by key. Both must change
// together: each list node has exactly one map entry holding its iterator.
template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}

  Value* Find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator in index_ and pointers to the
    // value stay valid. The returned pointer lasts until the entry is evicted or cleared.
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  Value& Insert(const Key& key, Value value) {
    // A key already present has its value replaced in place and becomes the most recent; nothing
    // is evicted, since the size does not grow.
    if (Value* existing = Find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    // The new entry is at the front, so with a capacity of at least 1 it survives this loop. The
    // map entry goes first because its key is read from the node that pop_back destroys.
    while (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }
  size_t size() const { return order_.size(); }
  template <class F>
  void ForEach(F f) const {
    for (const auto& entry : order_) f(entry.second);
  }

 private:
  using Entry = std::pair<Key, Value>;
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::map<Key, typename std::list<Entry>::iterator> index_;
};

// Owns one open FreeType face. The pointer is null when opening failed, and the destructor then
// has nothing to close.
struct Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// Everything that changes the rendered pixels, so equal keys can share glyphs. A new field must
// also join operator<, or fonts that differ in it alone would share one instance.
struct InstanceKey {
  std::string file;
  int index = 0;
  long em26 = 0;      // em height in 1/64 pixels
  long emWidth26 = 0;  // em width in 1/64 pixels: the same unless the font is stretched
  bool emboldened = false, slanted = false, mono = false;
  bool operator<(const InstanceKey& o) const {
    return std::tie(file, index, em26, emWidth26, emboldened, slanted, mono) <
           std::tie(o.file, o.index, o.em26, o.emWidth26, o.emboldened, o.slanted, o.mono);
  }
};

// The request as the program made it, before any defaults. Heights 0 and 12 are two lookups here,
// yet both resolve to the same InstanceKey.
struct LookupKey {
  std::string name;
  LONG weight = 0;
  bool italic = false;
  LONG height = 0;
  LONG width = 0;
  bool mono = false;
  bool operator<(const LookupKey& o) const {
    return std::tie(name, weight, italic, height, width, mono) <
           std::tie(o.name, o.weight, o.italic, o.height, o.width, o.mono);
  }
};

// The remembered answer to a LookupKey, failures included: with found false the other fields mean
// nothing.
struct Lookup {
  bool found = false;
  InstanceKey instance;
  FontMetrics metrics{};
};

}  // namespace

struct FontInstance {
  std::shared_ptr<Face> face;  // declared first: the size goes before the face
  FT_Size size = nullptr;
  bool emboldened = false, slanted = false, mono = false;

  GlyphSet glyphs;

  // The body runs before the members are destroyed, so the size is released while the face is
  // still held. FT_Done_Face frees a face's sizes itself, so the reverse order would leave this
  // pointer dangling.
  ~FontInstance() {
    if (size) FT_Done_Size(size);
  }
};

namespace {

struct Cache {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool libraryFailed = false;
#ifndef GRASS_FONT_FILE
  FcConfig* config = nullptr;
#endif
  std::string testDirectory;  // non-empty: the configuration knows only this directory
  LruCache<LookupKey, Lookup> lookups{kMaxLookups};
  LruCache<std::pair<std::string, int>, std::shared_ptr<Face>> faces{kMaxFaces};
  LruCache<InstanceKey, std::shared_ptr<FontInstance>> instances{kMaxInstances};
};

// Never destroyed: fonts may outlive static destruction, and the pointer keeps
// everything reachable for the leak checker.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

const char kShortOfMemory[] = "out of memory";

#ifndef GRASS_FONT_FILE
// fontconfig reads its configuration without checking its allocations: short
// of memory it crashes, or keeps part of it. It needs well under a megabyte;
// it is asked only when many times that is free.
bool RoomForFontconfig() {
  constexpr size_t kRoom = 16u << 20;
  void* p = mmap(nullptr, kRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, kRoom);
  return true;
}

FcConfig* Config(Cache& c, std::string* why) {
  if (c.config) return c.config;
  *why = "fontconfig could not be initialised";
  if (!RoomForFontconfig()) {
    *why = kShortOfMemory;
    return nullptr;
  }
  if (c.testDirectory.empty()) {
    // fontconfig's parser drops a pattern or two of the system's configuration
    // files on the floor. It happens once per process; the leak checker is
    // told to look away rather than fail every sanitized run.
#ifdef GRASS_LSAN
    __lsan_disable();
#endif
    c.config = FcInitLoadConfigAndFonts();
#ifdef GRASS_LSAN
    __lsan_enable();
#endif
  } else {
    c.config = FcConfigCreate();
    if (c.config) {
      FcConfigAppFontAddDir(c.config, reinterpret_cast<const FcChar8*>(c.testDirectory.c_str()));
      FcConfigBuildFonts(c.config);
    }
  }
  return c.config;
}
#endif

// Starts FreeType on first use. Unlike a missing configuration, a failure here is remembered and
// not retried.
FT_Library Library(Cache& c) {
  if (!c.library && !c.libraryFailed && FT_Init_FreeType(&c.library) != 0) {
    c.library = nullptr;
    c.libraryFailed = true;
  }
  return c.library;
}

// Windows-1252's letters and signs in 0x80..0x9F; the rest match Unicode.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t UnicodeOf(unsigned char ch) {
  return ch >= 0x80 && ch < 0xA0 ? kCp1252High[ch - 0x80] : ch;
}

#ifndef GRASS_FONT_FILE
// Face names are narrow Windows strings; fontconfig speaks UTF-8.
std::string Utf8FromAnsi(const std::string& ansi) {
  std::string out;
  for (unsigned char ch : ansi) {
    uint32_t u = UnicodeOf(ch);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}
#endif

struct Match {
  std::string file;
  int index = 0;
  bool embolden = false;
  bool slanted = false;
};

#ifdef GRASS_FONT_FILE
// Without fontconfig (the web build) one bundled face, in the program's
// files, stands for every family; bold and italic are synthesised from it.
bool MatchFont(Cache&, const LookupKey& key, Match* match, std::string*) {
  match->file = GRASS_FONT_FILE;
  match->slanted = key.italic;
  return true;
}
#else
// Asks fontconfig as any Linux program would. An empty face name asks for the
// configured default family.
bool MatchFont(Cache& c, const LookupKey& key, Match* match, std::string* why) {
  FcConfig* config = Config(c, why);
  if (!config) return false;
  // Owned, so that a string that cannot be made on the way frees them.
  using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;
  Pattern owned(FcPatternCreate(), FcPatternDestroy);
  FcPattern* pattern = owned.get();
  if (!pattern) {
    *why = kShortOfMemory;
    return false;
  }
  if (!key.name.empty()) {
    std::string family = Utf8FromAnsi(key.name);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  }
  int weight = key.weight <= 0 ? FW_NORMAL : std::min<LONG>(key.weight, 1000);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, key.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Only bitmap fonts care; a cell is roughly 8/7 of an em.
  double height = key.height == 0 ? kDefaultHeight : key.height;
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, height > 0 ? height * 0.875 : -height);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  FcResult result = FcResultNoMatch;
  Pattern foundOwned(FcFontMatch(config, pattern, &result), FcPatternDestroy);
  FcPattern* found = foundOwned.get();
  FcChar8* file = nullptr;
  if (!found || FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch || !file) {
    *why = "fontconfig found no font on this machine";
    return false;
  }
  match->file = reinterpret_cast<const char*>(file);
  if (FcPatternGetInteger(found, FC_INDEX, 0, &match->index) != FcResultMatch) match->index = 0;
  FcBool embolden = FcFalse;
  if (FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
    match->embolden = embolden == FcTrue;
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(found, FC_SLANT, 0, &slant);
  match->slanted = key.italic && slant == FC_SLANT_ROMAN;
  return true;
}
#endif

std::shared_ptr<Face> OpenFace(Cache& c, const std::string& file, int index, std::string* why) {
  std::pair<std::string, int> key(file, index);
  if (auto* face = c.faces.Find(key)) return *face;
  FT_Library library = Library(c);
  if (!library) {
    *why = "FreeType could not be initialised";
    return nullptr;
  }
  auto face = std::make_shared<Face>();
  // On failure the pointer is reset so that ~Face does not close a face that never opened.
  if (FT_New_Face(library, file.c_str(), index, &face->face) != 0) {
    face->face = nullptr;
    *why = "FreeType cannot read " + file;
    return nullptr;
  }
  // SizeFor works from outline units, so bitmap-only fonts are refused. Returning drops the last
  // reference, which closes the face.
  if (!FT_IS_SCALABLE(face->face)) {
    *why = file + " has no outlines to scale";
    return nullptr;
  }
  return c.faces.Insert(key, face);
}

// The cell (ascent + descent) in font units, as Windows measures it: the OS/2
// table's clipping box, or the horizontal header's when that is missing.
void CellUnits(FT_Face face, long* ascent, long* descent) {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF. Its descent is positive downwards,
  // whereas the header's is negative below the baseline and is negated further down.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascent = os2->usWinAscent;
    *descent = os2->usWinDescent;
    return;
  }
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (hhea && hhea->Ascender - hhea->Descender > 0) {
    *ascent = hhea->Ascender;
    *descent = -hhea->Descender;
    return;
  }
  *ascent = face->ascender;
  *descent = -face->descender;
  // SizeFor divides by the sum of the two, so a face with no usable extent gets a cell one em
  // high.
  if (*ascent + *descent <= 0) {
    *ascent = face->units_per_EM;
    *descent = 0;
  }
}

// Windows' lfHeight: positive is the cell height, negative the em height.
// A non-zero lfWidth is the average character width, which stretches the em.
void SizeFor(FT_Face face, LONG height, LONG width, InstanceKey* key, FontMetrics* metrics) {
  long ascent, descent;
  CellUnits(face, &ascent, &descent);
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double cell = static_cast<double>(ascent + descent);
  if (height == 0) height = kDefaultHeight;
  double em;
  if (height > 0) {
    // With 2048 units per em, ascent 1854 and descent 434, the cell is 2288 units. Height 16 gives
    // an em of 14.32 pixels, a line height of 16 and an ascent of 13.
    em = height * upem / cell;
    metrics->lineHeight = static_cast<int>(height);
    metrics->ascent = static_cast<int>(std::lround(height * ascent / cell));
  } else {
    // The cast comes before the negation so that the lowest LONG does not overflow. With the same
    // font, -16 gives an ascent of 14 and a descent of 3, so lines are 17 pixels apart.
    em = -static_cast<double>(height);
    int a = static_cast<int>(std::lround(ascent * em / upem));
    int d = static_cast<int>(std::lround(descent * em / upem));
    metrics->ascent = a;
    metrics->lineHeight = a + d;
  }
  // No em goes below 64, which is one pixel. An em of 14.32 pixels is stored as 917.
  key->em26 = std::max(64L, std::lround(em * 64.0));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  double avg =
      os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
  if (width != 0) {
    double w = std::fabs(static_cast<double>(width));
    // The sign of the width is ignored. Width 8 with an average of 1024 units in a 2048-unit em
    // gives an em 16 pixels wide, stored as 1024.
    key->emWidth26 = std::max(64L, std::lround(w * upem / avg * 64.0));
    metrics->avgCharWidth = static_cast<int>(w);
  } else {
    key->emWidth26 = key->em26;
    // At least 1, because Font::Advance divides by a tab stop of eight average widths.
    metrics->avgCharWidth = std::max(1, static_cast<int>(std::lround(avg * em / upem)));
  }

  // The underline's position is the middle of its stroke; the strikeout's is
  // the top of its stroke.
  double scale = em / upem;
  double thick = face->underline_thickness > 0 ? face->underline_thickness : upem / 14;
  metrics->underlineThickness = std::max(1, static_cast<int>(std::lround(thick * scale)));
  double middle = face->underline_position != 0 ? -face->underline_position : upem / 10;
  // Offsets count pixels down from the baseline, while font units count up. With a position of
  // -200, thickness 100, 2048 units and a 16-pixel em, this is 1.56 - 0.39, rounded to 1.
  metrics->underlineOffset = static_cast<int>(std::lround(middle * scale - thick * scale / 2));
  bool strike = os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0;
  metrics->strikeoutThickness =
      strike ? std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * scale)))
             : metrics->underlineThickness;
  // Without OS/2 values the stroke is centred a quarter em above the baseline, so its top lies
  // half a thickness higher.
  double strikeTop = strike ? os2->yStrikeoutPosition : upem / 4 + thick / 2;
  metrics->strikeoutOffset = -static_cast<int>(std::lround(strikeTop * scale));
}

std::shared_ptr<FontInstance> MakeInstance(Cache& c, const InstanceKey& key, std::string* why) {
  if (auto* instance = c.instances.Find(key)) return *instance;
  std::shared_ptr<Face> face = OpenFace(c, key.file, key.index, why);
  if (!face) return nullptr;
  auto instance = std::make_shared<FontInstance>();
  instance->face = face;
  instance->emboldened = key.emboldened;
  instance->slanted = key.slanted;
  instance->mono = key.mono;
  // Each instance has its own size object on the shared face, so several sizes of one font need
  // the file open once.
  if (FT_New_Size(face->face, &instance->size) != 0) {
    instance->size = nullptr;
    *why = "FreeType cannot size " + key.file;
    return nullptr;
  }
  // FT_Set_Char_Size changes whichever size is active on the face. Without this call it would
  // resize another instance's.
  FT_Activate_Size(instance->size);
  // At 72 dots per inch a point is a pixel, so the 1/64 pixel values pass straight through, width
  // before height. On failure the instance is dropped and its destructor releases the size.
  if (FT_Set_Char_Size(face->face, key.emWidth26, key.em26, 72, 72) != 0) {
    *why = "FreeType cannot size " + key.file;
    return nullptr;
  }
  return c.instances.Insert(key, instance);
}

void ForgetEverything(Cache& c) {
  c.lookups.Clear();
  c.instances.Clear();
  c.faces.Clear();
#ifndef GRASS_FONT_FILE
  if (c.config) FcConfigDestroy(c.config);
  c.config = nullptr;
#endif
}

}  // namespace

std::mutex& FontCacheMutex() { return TheCache().mutex; }

std::shared_ptr<FontInstance> FontFind(const LOGFONTA& desc, FontMetrics* metrics) {
  Cache& c = TheCache();
  LookupKey key;
  key.name.assign(desc.lfFaceName, strnlen(desc.lfFaceName, LF_FACESIZE));
  key.weight = desc.lfWeight;
  key.italic = desc.lfItalic != 0;
  key.height = desc.lfHeight;
  key.width = desc.lfWidth;
  key.mono = desc.lfQuality == NONANTIALIASED_QUALITY;

  std::string why;
  if (Lookup* known = c.lookups.Find(key)) {
    if (!known->found) return nullptr;
    Lookup found = *known;  // MakeInstance may evict entries
    auto instance = MakeInstance(c, found.instance, &why);
    if (instance) *metrics = found.metrics;
    return instance;  // a font file that vanished since: fail quietly
  }

  Lookup lookup;
  Match match;
  std::shared_ptr<FontInstance> instance;
  if (FontSizeAllowed(key.height, key.width, &why) && MatchFont(c, key, &match, &why)) {
    if (std::shared_ptr<Face> face = OpenFace(c, match.file, match.index, &why)) {
      lookup.instance = {match.file, match.index, 0, 0, match.embolden, match.slanted, key.mono};
      SizeFor(face->face, key.height, key.width, &lookup.instance, &lookup.metrics);
      instance = MakeInstance(c, lookup.instance, &why);
    }
  }
  // Short of memory, the font is looked for again next time.
  if (!instance && why == kShortOfMemory) {
    PlatformOutOfMemory("D3DXCreateFontIndirect");
    return nullptr;
  }
  lookup.found = instance != nullptr;
  if (!instance)
    PlatformDiagnostic("D3DXCreateFontIndirect: no font for \"%s\": %s", key.name.c_str(),
                       why.c_str());
  c.lookups.Insert(key, lookup);
  if (instance) *metrics = lookup.metrics;
  return instance;
}

namespace {

// FreeType's bitmap of ch as 0..255 coverage.
bool RenderGlyph(void* source, unsigned char ch, GlyphSet::Slot* slot) {
  FontInstance& instance = *static_cast<FontInstance*>(source);
  FT_Face face = instance.face->face;
  // Instances share faces, so another one may have left its own size active.
  FT_Activate_Size(instance.size);
  // A character the font lacks gives index 0, and the font's missing-glyph shape is loaded in its
  // place.
  FT_UInt index = FT_Get_Char_Index(face, UnicodeOf(ch));
  FT_Int32 flags = instance.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Glyph(face, index, flags) != 0) return false;
  FT_GlyphSlot g = face->glyph;
  // Both effects work on the outline, so they come before rendering. Emboldening also widens the
  // advance, so it comes before the advance is read.
  if (instance.emboldened) FT_GlyphSlot_Embolden(g);
  if (instance.slanted) FT_GlyphSlot_Oblique(g);
  // Rounds 1/64 pixels to the nearest pixel: 600 is 9.375, and (600 + 32) >> 6 gives 9.
  slot->advance = static_cast<int>((g->advance.x + 32) >> 6);
  FT_Render_Mode mode = instance.mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
  // A glyph without ink, such as a space, still succeeds: its advance is set and its coverage is
  // left alone, so the pen moves and nothing is painted.
  if (FT_Render_Glyph(g, mode) != 0 || g->bitmap.width == 0 || g->bitmap.rows == 0) return true;
  const FT_Bitmap& bm = g->bitmap;
  slot->left = g->bitmap_left;
  slot->top = g->bitmap_top;
  slot->width = static_cast<int>(bm.width);
  slot->height = static_cast<int>(bm.rows);
  slot->coverage.resize(static_cast<size_t>(bm.width) * bm.rows);
  for (int y = 0; y < slot->height; ++y) {
    // FreeType's rows are pitch bytes apart, which need not equal the width, while coverage is
    // packed with no gaps; hence the copy row by row.
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    uint8_t* out = slot->coverage.data() + static_cast<size_t>(y) * slot->width;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // Eight pixels to a byte, leftmost in the highest bit: x = 10 reads byte 1 with mask 0x20.
      for (int x = 0; x < slot->width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.num_grays == 256) {
      std::memcpy(out, row, slot->width);
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.num_grays > 1) {
      // Stretches fewer grey levels to the full range: with 5 levels, 2 becomes 510 / 4 = 127.
      for (int x = 0; x < slot->width; ++x)
        out[x] = static_cast<uint8_t>(row[x] * 255 / (bm.num_grays - 1));
    } else {
      std::memset(out, 0, slot->width);
    }
  }
  return true;
}

}  // namespace

void FontBeginDraw(FontInstance& instance) { instance.glyphs.BeginDraw(); }

void FontGetGlyph(FontInstance& instance, unsigned char ch, FontGlyph* glyph) {
  instance.glyphs.Get(ch, RenderGlyph, &instance, glyph);
}

void FontUseDirectoryForTesting(const char* dir) {
  Cache& c = TheCache();
  // The old configuration must go, or Config would keep returning it and ignore the new directory.
  // A null or empty dir brings back the system's fonts.
  ForgetEverything(c);
  c.testDirectory = dir ? dir : "";
}

FontCacheStats FontGetCacheStats() {
  Cache& c = TheCache();
  FontCacheStats stats{c.lookups.size(), c.faces.size(), c.instances.size(), 0, 0};
  // Counts cached instances only; one that was evicted but is still held by a live font is left
  // out. ForEach does not alter the order of use.
  c.instances.ForEach([&](const std::shared_ptr<FontInstance>& i) {
    stats.glyphBytes += i->glyphs.bytes();
    stats.glyphRenders += i->glyphs.renders();
  });
  return stats;
}

}  // namespace d3dx8
