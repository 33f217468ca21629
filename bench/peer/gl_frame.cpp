/*
 * Renders a captured frame of the demo through OpenGL ES 3 into an offscreen framebuffer, with no
 * window, and reads it back as top-down 0x00RRGGBB pixels. Open makes the context, then the
 * framebuffer, then the programs, textures and vertex arrays, each step needing the one before.
 * Draw and Pixels rely on the context and framebuffer that Open leaves bound, so they belong on
 * the thread that called it. A failure is described through the why string, and whatever was
 * already made is released by Close.
 */
#include "gl_frame.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstddef>

namespace {

// What both vertex shaders share: the demo's constants and vertex record,
// and the move of a clip-space position to GL's conventions: depth from
// [0, w] to [-w, w], and half a pixel so pixel centres land where the demo's
// do.
const char kVertexPreamble[] = R"(#version 300 es
uniform vec4 c[20];
uniform vec2 halfPixel;
layout(location = 0) in vec3 v0;
layout(location = 1) in vec2 v7;
out vec4 diffuse;
out vec2 uv;
vec4 ToGl(vec4 p) {
  return vec4(p.x + p.w * halfPixel.x, p.y - p.w * halfPixel.y, 2.0 * p.z - p.w, p.w);
}
)";

// The grass vertex shader, instruction for instruction.
const char kGrassVs[] = R"(
void main() {
  vec4 r0 = vec4(c[1].x) * c[16];
  r0 = r0 * c[0].w;
  r0 = c[14] * v0.x + r0;
  r0 = c[15] * v0.y + r0;
  r0 = r0 + c[13];
  float turn = 1.0 / c[17].w;
  r0 = r0 * turn + c[0].y;
  vec4 r2 = fract(r0);
  r2 = r2 * c[17].w - c[17].z;
  r2 = min(r2, c[17].z - r2);
  r2 = max(r2, -c[17].z - r2);
  vec4 r3 = r2 * r2;
  vec4 r4 = r3 * c[8].w + c[8].z;
  r4 = r4 * r3 + c[8].y;
  r4 = r4 * r3 + c[8].x;
  r4 = r4 * r3;
  r4 = r4 * r2 + r2;
  vec3 r5 = vec3(dot(r4, c[18]) * c[11].x, dot(r4, c[19]) * c[12].x, 0.0);
  float h = c[0].z - v7.y;
  r5.xy = r5.xy * (h * h * c[10].x);
  r5.z = dot(r5, r5) * c[14].w;
  vec4 r8 = vec4(v0 + r5, c[0].z);
  gl_Position = ToGl(vec4(dot(r8, c[4]), dot(r8, c[5]), dot(r8, c[6]), dot(r8, c[7])));
  diffuse = vec4(vec3(h * c[11].y + c[16].y), c[0].z);
  uv = v7;
}
)";

// The ground through the fixed-function transform (world x view x
// projection, the same matrix as c4..c7) with the default white diffuse.
const char kGroundVs[] = R"(
void main() {
  vec4 p = vec4(v0, 1.0);
  gl_Position = ToGl(vec4(dot(p, c[4]), dot(p, c[5]), dot(p, c[6]), dot(p, c[7])));
  diffuse = vec4(1.0);
  uv = v7;
}
)";

// The pixel shader (texel times diffuse, the texel's alpha) and the alpha
// test at reference 255 with GREATEREQUAL, on the alpha quantized to 8 bits.
const char kPixelFs[] = R"(#version 300 es
precision highp float;
uniform sampler2D t0;
in vec4 diffuse;
in vec2 uv;
out vec4 color;
void main() {
  vec4 t = texture(t0, uv);
  if (floor(t.a * 255.0 + 0.5) < 255.0) discard;
  color = vec4(t.rgb * diffuse.rgb, t.a);
}
)";

// The shader made of the preamble and the source.
GLuint Compile(GLenum type, const char* preamble, const char* source, std::string* why) {
  // GL joins the two strings in order, and a #version line has to come first, which is why
  // kVertexPreamble begins with it and the vertex sources carry none.
  GLuint s = glCreateShader(type);
  const char* parts[] = {preamble, source};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok) return s;
  // Zeroed so that the message still ends properly if the driver writes nothing; longer logs are
  // cut at 1023 characters.
  char log[1024] = {};
  glGetShaderInfoLog(s, sizeof log, nullptr, log);
  *why = std::string("GLSL: ") + log;
  glDeleteShader(s);
  return 0;
}

// The fragment shader is compiled only after the vertex shader succeeds, so why keeps the first
// error. Returns 0 on failure with nothing left behind.
GLuint Link(const char* vs, const char* fs, std::string* why) {
  GLuint v = Compile(GL_VERTEX_SHADER, kVertexPreamble, vs, why);
  GLuint f = v ? Compile(GL_FRAGMENT_SHADER, "", fs, why) : 0;
  if (!f) {
    // v is 0 if the vertex shader failed, and GL ignores deleting 0.
    glDeleteShader(v);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Attached shaders are only marked here and go away with the program, so the program's name is
  // all that has to be kept.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (ok) return p;
  *why = "GLSL: the program does not link";
  glDeleteProgram(p);
  return 0;
}

// The first row of image.rgba lands at v = 0, as in Direct3D, so the captured texture coordinates
// work unflipped. Four bytes a texel also satisfy GL's default row alignment of 4.
GLuint Texture(const CapturedImage& image) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image.rgba.data());
  // Bilinear, wrapped, the top level only (no mip filter).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return t;
}

// Returns the vertex array and hands the buffer's name back through buffer, because Close deletes
// both.
GLuint VertexArray(const std::vector<CapturedVertex>& vertices, GLuint* buffer) {
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, buffer);
  // Has to stay bound through the glVertexAttribPointer calls: each records the buffer bound at
  // that moment into the vertex array.
  glBindBuffer(GL_ARRAY_BUFFER, *buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(CapturedVertex)),
               vertices.data(), GL_STATIC_DRAW);
  const GLsizei stride = sizeof(CapturedVertex);
  glEnableVertexAttribArray(0);
  // Attribute 0 starts at offset 0, so CapturedVertex must begin with its three position floats.
  // The locations match v0 and v7 in the preamble.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(CapturedVertex, u)));
  glBindVertexArray(0);
  return vao;
}

}  // namespace

// The defaults mean "nothing made". Close depends on them: it returns at once for EGL_NO_DISPLAY,
// and it ends by assigning a fresh Impl.
struct GlFrame::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  int width = 0, height = 0;
  GLuint framebuffer = 0, colorBuffer = 0, depthBuffer = 0;
  GLuint grassProgram = 0, groundProgram = 0;
  GLuint grassTexture = 0, groundTexture = 0;
  GLuint grassVao = 0, groundVao = 0, grassVb = 0, groundVb = 0;
  GLsizei grassCount = 0, groundCount = 0;

  bool MakeContext(std::string* why);
  bool MakeFramebuffer(std::string* why);
  bool Upload(const CapturedScene& scene, std::string* why);
};

bool GlFrame::Impl::MakeContext(std::string* why) {
  // An extension function, so it is looked up at run time and may be absent.
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getDisplay) {
    *why = "EGL has no eglGetPlatformDisplayEXT";
    return false;
  }
  display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    *why = "no EGL display on the surfaceless platform";
    // Marks the object as closed again, so Close does not terminate a display that never
    // initialized.
    display = EGL_NO_DISPLAY;
    return false;
  }
  // The bound API decides what kind of context eglCreateContext makes, so this comes first.
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  // Made without a config or a surface, since drawing goes to the renderbuffers of
  // MakeFramebuffer. If only eglMakeCurrent fails, context stays set and Close destroys it.
  context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    *why = "no surfaceless OpenGL ES 3 context";
    return false;
  }
  return true;
}

// The context has no default framebuffer, so colour and depth need renderbuffers. Depth has 16
// bits like the demo's buffer, to give comparable depth rounding.
bool GlFrame::Impl::MakeFramebuffer(std::string* why) {
  glGenRenderbuffers(1, &colorBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &depthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *why = "the RGBA8 + D16 framebuffer is incomplete";
    return false;
  }
  // A context first made current without a surface starts with an empty viewport, and nothing
  // would be drawn without this call.
  glViewport(0, 0, width, height);
  return true;
}

bool GlFrame::Impl::Upload(const CapturedScene& scene, std::string* why) {
  grassProgram = Link(kGrassVs, kPixelFs, why);
  // Skipped when the first link failed, so why is not overwritten. A grass program already made
  // stays in the member for Close to delete.
  groundProgram = grassProgram ? Link(kGroundVs, kPixelFs, why) : 0;
  if (!groundProgram) return false;
  // Clip space spans 2 units after the divide, so a pixel is 2 / width and half a pixel 1 / width.
  // ToGl multiplies by w so that the divide leaves exactly this shift.
  const GLfloat halfPixel[2] = {1.0f / static_cast<float>(width),
                                1.0f / static_cast<float>(height)};
  // Uniform values belong to a program, so both need their own copy, and glUniform writes to the
  // one in use. Draw sets none, so the frame stays at the captured moment.
  for (GLuint p : {grassProgram, groundProgram}) {
    glUseProgram(p);
    glUniform4fv(glGetUniformLocation(p, "c"), 20, &scene.constants[0][0]);
    glUniform2fv(glGetUniformLocation(p, "halfPixel"), 1, halfPixel);
    glUniform1i(glGetUniformLocation(p, "t0"), 0);
  }
  grassTexture = Texture(scene.grassImage);
  groundTexture = Texture(scene.groundImage);
  grassVao = VertexArray(scene.grass, &grassVb);
  groundVao = VertexArray(scene.ground, &groundVb);
  grassCount = static_cast<GLsizei>(scene.grass.size());
  groundCount = static_cast<GLsizei>(scene.ground.size());
  // GL keeps an error until it is asked for, so this one check covers all the uploads above and
  // the framebuffer set-up before them.
  if (glGetError() != GL_NO_ERROR) {
    *why = "uploading the scene failed";
    return false;
  }
  return true;
}

GlFrame::GlFrame() : impl_(new Impl) {}
GlFrame::~GlFrame() { Close(); }

// Can be called again on an open object: the old context goes first. The size is stored before the
// steps because MakeFramebuffer and Upload read it. On failure the object is closed again and why
// is set.
bool GlFrame::Open(const CapturedScene& scene, int width, int height, std::string* why) {
  Close();
  impl_->width = width;
  impl_->height = height;
  if (!impl_->MakeContext(why) || !impl_->MakeFramebuffer(why) || !impl_->Upload(scene, why)) {
    Close();
    return false;
  }
  // The states every frame after the first has: depth test LESSEQUAL with
  // writes, no culling, no blending.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  // 0x32 is 50 of 255 and is stored as 50 again in 8 bits, matching the demo's clear colour
  // 0xFF323232.
  glClearColor(0x32 / 255.0f, 0x32 / 255.0f, 0x32 / 255.0f, 1.0f);
  glClearDepthf(1.0f);
  return true;
}

// Serves the destructor, a fresh Open and a partly failed one, and does nothing on a second call.
void GlFrame::Close() {
  Impl& m = *impl_;
  if (m.display == EGL_NO_DISPLAY) return;
  if (m.context != EGL_NO_CONTEXT) {
    // Deleting names that were never made (0) is harmless.
    glDeleteVertexArrays(1, &m.grassVao);
    glDeleteVertexArrays(1, &m.groundVao);
    glDeleteBuffers(1, &m.grassVb);
    glDeleteBuffers(1, &m.groundVb);
    glDeleteTextures(1, &m.grassTexture);
    glDeleteTextures(1, &m.groundTexture);
    glDeleteProgram(m.grassProgram);
    glDeleteProgram(m.groundProgram);
    glDeleteFramebuffers(1, &m.framebuffer);
    glDeleteRenderbuffers(1, &m.colorBuffer);
    glDeleteRenderbuffers(1, &m.depthBuffer);
    // A context that is still current is only marked for destruction, so it is released first.
    eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m.display, m.context);
  }
  // Terminating lets the next Open make a new rasterizer with the thread
  // count the environment then gives.
  eglTerminate(m.display);
  m = Impl{};
}

void GlFrame::Draw() {
  const Impl& m = *impl_;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(m.groundProgram);
  glBindTexture(GL_TEXTURE_2D, m.groundTexture);
  glBindVertexArray(m.groundVao);
  // The ground is captured as a fan and the grass as separate triangles; the mode has to fit each
  // vertex order.
  glDrawArrays(GL_TRIANGLE_FAN, 0, m.groundCount);
  glUseProgram(m.grassProgram);
  glBindTexture(GL_TEXTURE_2D, m.grassTexture);
  glBindVertexArray(m.grassVao);
  glDrawArrays(GL_TRIANGLES, 0, m.grassCount);
  // Waits until the rendering is done, so a time taken around Draw covers the drawing and not just
  // the queueing of commands.
  glFinish();
}

// Reads the bound framebuffer, so it returns what the last Draw left there.
std::vector<uint32_t> GlFrame::Pixels() const {
  const Impl& m = *impl_;
  std::vector<uint8_t> rgba(static_cast<size_t>(m.width) * m.height * 4);
  glReadPixels(0, 0, m.width, m.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<uint32_t> out(static_cast<size_t>(m.width) * m.height);
  // GL's rows run bottom to top.
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      // With a height of 561, output row 0 comes from GL row 560. Bytes 32 32 32 FF become
      // 0x00323232: red moves to the high end and alpha is dropped.
      const uint8_t* p = &rgba[(static_cast<size_t>(m.height - 1 - y) * m.width + x) * 4];
      out[static_cast<size_t>(y) * m.width + x] =
          static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
  return out;
}

std::string GlFrame::Renderer() const {
  // glGetString needs a current context. A set display stands for one, because a failed Open
  // closes again.
  const GLubyte* r = impl_->display != EGL_NO_DISPLAY ? glGetString(GL_RENDERER) : nullptr;
  return r ? reinterpret_cast<const char*>(r) : "none";
}
