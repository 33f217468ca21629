/*
 * Writes JPEG images through libjpeg and gives ImageFolder its methods for writing and reading
 * files. WriteJpegFile checks the image, opens an OutputFile and hands its stream to
 * WriteJpegRows, which runs the compressor. A libjpeg error jumps from OnJpegError back into
 * WriteJpegRows, and JpegErrors carries its message and errno on to the OutputFile. The
 * ImageFolder methods share error_: once it is set, they touch no more files.
 */
#include "image_writers.h"

#include <jpeglib.h>
#include <jerror.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/common/output_file.h"

namespace {

// libjpeg leaves through longjmp: what it needs to say goes here, plain data.
struct JpegErrors {
  jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
  jmp_buf jump;
  int errorNumber;  // errno when the library gave up, for a failed write
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  // errno means something only for a failed write; it is saved before format_message can disturb
  // it.
  errors->errorNumber = cinfo->err->msg_code == JERR_FILE_WRITE ? errno : 0;
  cinfo->err->format_message(cinfo, errors->message);
  // libjpeg relies on error_exit not returning, so control must leave by this jump.
  longjmp(errors->jump, 1);
}

void SetParameters(jpeg_compress_struct* cinfo, const JpegImage* img,
                   const jpeg_scan_info* script, int scans) {
  cinfo->image_width = img->width;
  cinfo->image_height = img->height;
  cinfo->input_components = img->components;
  cinfo->in_color_space = img->components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults follow from in_color_space and reset quality, sampling and scans, so the image's
  // own choices have to come after.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, img->quality, TRUE);
  // For RGB the defaults store YCbCr with chroma halved both ways; equal factors of 1 keep it at
  // full size. Grey has no chroma to change.
  if (img->fullChroma && img->components == 3)
    for (int c = 0; c < 3; ++c)
      cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
  if (img->progressive) jpeg_simple_progression(cinfo);
  // Overrides whatever jpeg_simple_progression chose. libjpeg keeps the pointer, so the caller's
  // script must live until compression ends.
  if (scans > 0) {
    cinfo->scan_info = script;
    cinfo->num_scans = scans;
  }
}

// Every local here is plain data, so libjpeg's longjmp back to the setjmp
// skips no destructor.
bool WriteJpegRows(std::FILE* file, const JpegImage* img, const jpeg_scan_info* script, int scans,
                   JpegErrors* errors) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = OnJpegError;
  // Armed before the first call that can fail; an error in any later step, the final flush
  // included, resumes here.
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  SetParameters(&cinfo, img, script, scans);
  jpeg_start_compress(&cinfo, TRUE);
  size_t pitch = static_cast<size_t>(img->width) * img->components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library advances next_scanline itself. At 256 pixels of 3 components, row 2 starts at
    // sample 1536.
    JSAMPROW row = const_cast<JSAMPLE*>(img->samples.data() + pitch * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A valid but extravagant progressive script: the DC in three passes, then
// every AC coefficient of every component on its own, in three passes.
std::vector<jpeg_scan_info> ManyScans(int comps) {
  std::vector<jpeg_scan_info> script;
  auto scan = [&script](int comps, int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = comps;
    for (int c = 0; c < comps; ++c) s.component_index[c] = c;
    s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
    script.push_back(s);
  };
  scan(comps, 0, 0, 0, 2);
  scan(comps, 0, 0, 2, 1);
  scan(comps, 0, 0, 1, 0);
  // AC scans of a progressive file may hold only one component. Ah and Al run 0,2 then 2,1 then
  // 1,0, so each pass adds one lower bit to the one before.
  for (int pass = 0; pass < 3; ++pass)
    for (int c = 0; c < comps; ++c)
      for (int k = 1; k < 64; ++k) {
        script.push_back({});
        script.back().comps_in_scan = 1;
        script.back().component_index[0] = c;
        script.back().Ss = script.back().Se = k;
        script.back().Ah = pass == 0 ? 0 : 3 - pass;
        script.back().Al = 2 - pass;
      }
  return script;
}

bool WriteJpegFile(const std::string& path, const JpegImage& img, std::string* error) {
  // Checked before the file is opened, since WriteJpegRows reads rows by width and height alone.
  if (img.samples.size() != static_cast<size_t>(img.width) * img.height * img.components) {
    *error = "cannot write " + path + ": the image's samples do not fill it";
    return false;
  }
  std::vector<jpeg_scan_info> script;
  if (img.manyScans) script = ManyScans(img.components);
  OutputFile out;
  if (out.Open(path)) {
    JpegErrors errors{};
    if (!WriteJpegRows(out.stream(), &img, script.data(), static_cast<int>(script.size()),
                       &errors))
      out.Fail(errors.errorNumber, std::string("libjpeg: ") + errors.message);
    out.Commit();
  }
  *error = out.error();
  return !out.failed();
}

}  // namespace

void ImageFolder::Png(const char* name, const PngImage& img) {
  // Without the ok() test a later write could replace the first failure's message.
  if (ok()) WritePngFile(Path(name), img, &error_);
}

void ImageFolder::Jpeg(const char* name, const JpegImage& img) {
  if (ok()) WriteJpegFile(Path(name), img, &error_);
}

void ImageFolder::Bytes(const char* name, const std::vector<uint8_t>& bytes) {
  if (ok()) WriteWholeFile(Path(name), bytes.data(), bytes.size(), &error_);
}

std::vector<uint8_t> ImageFolder::Read(const char* name) {
  std::vector<uint8_t> bytes;
  if (!ok()) return bytes;
  std::FILE* file = std::fopen(Path(name).c_str(), "rb");
  uint8_t chunk[4096];
  size_t got;
  while (file && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  // An empty file counts as a failure too; EIO supplies the text when errno is zero.
  if (!file || std::ferror(file) || bytes.empty())
    error_ = "cannot read back " + Path(name) + ": " + std::strerror(errno ? errno : EIO);
  if (file) std::fclose(file);
  return bytes;
}
