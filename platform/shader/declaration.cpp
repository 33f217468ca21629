// Vertex shader declarations: stream selectors, register bindings, skips and
// constant loads, up to the end token.
#include <cstring>

#include "shader.h"

namespace shader {

namespace {

// Walks the tokens once, with pos_ just past the last word consumed. Each handler checks its token
// and adds to decl_, which reaches the caller only at the end token, so a failed parse leaves the
// output untouched.
class DeclarationParser {
 public:
  DeclarationParser(const DWORD* tokens, size_t maxWords) : tokens_(tokens), maxWords_(maxWords) {}

  // False on any malformed token or a stream without an end token.
  bool Run(VertexDeclaration* out);

 private:
  bool Stream(DWORD t);
  bool Skip(DWORD t);
  bool Element(DWORD t);
  bool Constants(DWORD t);

  const DWORD* tokens_;
  size_t maxWords_;
  size_t pos_ = 0;
  // No stream is selected at first, and Run refuses data tokens until one is, which keeps the
  // index into streamStride valid.
  int stream_ = -1;
  uint16_t seenStreams_ = 0;
  // One bit per register across the whole declaration, so two streams cannot feed the same
  // register.
  uint16_t boundRegisters_ = 0;
  VertexDeclaration decl_;
};

bool DeclarationParser::Run(VertexDeclaration* out) {
  while (pos_ < maxWords_) {
    DWORD t = tokens_[pos_++];
    // The end token is compared whole, before its top bits are read as a type.
    if (t == D3DVSD_END()) {
      *out = decl_;
      return true;
    }
    bool ok = false;
    switch (t >> D3DVSD_TOKENTYPESHIFT) {
      case D3DVSD_TOKEN_NOP:
        ok = t == 0;
        break;
      case D3DVSD_TOKEN_STREAM:
        ok = Stream(t);
        break;
      case D3DVSD_TOKEN_STREAMDATA:
        ok = stream_ >= 0 && ((t & D3DVSD_DATALOADTYPEMASK) ? Skip(t) : Element(t));
        break;
      case D3DVSD_TOKEN_CONSTMEM:
        ok = Constants(t);
        break;
      default:
        break;  // tessellator and extension tokens are not offered
    }
    if (!ok) return false;
  }
  return false;
}

bool DeclarationParser::Stream(DWORD t) {
  // Any bit outside the known fields fails the token rather than being ignored; the other handlers
  // do the same.
  if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_STREAMNUMBERMASK)) return false;
  stream_ = static_cast<int>(t & D3DVSD_STREAMNUMBERMASK);
  // A stream may be selected only once, so its elements and skips must all follow that one
  // selector.
  if (seenStreams_ & (1u << stream_)) return false;
  seenStreams_ |= static_cast<uint16_t>(1u << stream_);
  return true;
}

// count DWORDs of the stream that feed no register.
bool DeclarationParser::Skip(DWORD t) {
  if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_DATALOADTYPEMASK | D3DVSD_SKIPCOUNTMASK)) return false;
  // The stride so far is also the next element's offset, so skipping 3 DWORDs moves what follows
  // by 12 bytes.
  decl_.streamStride[stream_] +=
      static_cast<uint16_t>(4 * ((t & D3DVSD_SKIPCOUNTMASK) >> D3DVSD_SKIPCOUNTSHIFT));
  return true;
}

bool DeclarationParser::Element(DWORD t) {
  if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_DATATYPEMASK | D3DVSD_VERTEXREGMASK)) return false;
  DWORD type = (t & D3DVSD_DATATYPEMASK) >> D3DVSD_DATATYPESHIFT;
  DWORD reg = t & D3DVSD_VERTEXREGMASK;
  const int bytes = DeclarationTypeBytes(type);
  // A size of zero marks a type DeclarationTypeBytes does not know.
  if (reg >= kVertexInputRegisters || bytes == 0 || (boundRegisters_ & (1u << reg))) return false;
  if (decl_.elementCount >= VertexDeclaration::kMaxElements) return false;
  boundRegisters_ |= static_cast<uint16_t>(1u << reg);
  VertexElement& e = decl_.elements[decl_.elementCount++];
  e.stream = static_cast<uint8_t>(stream_);
  e.reg = static_cast<uint8_t>(reg);
  e.type = static_cast<uint8_t>(type);
  // FLOAT3, D3DCOLOR and FLOAT2 in turn get offsets 0, 12 and 16 and leave a stride of 24.
  e.offset = decl_.streamStride[stream_];
  decl_.streamStride[stream_] = static_cast<uint16_t>(e.offset + bytes);
  return true;
}

bool DeclarationParser::Constants(DWORD t) {
  if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_CONSTCOUNTMASK | D3DVSD_CONSTADDRESSMASK)) return false;
  DWORD count = (t & D3DVSD_CONSTCOUNTMASK) >> D3DVSD_CONSTCOUNTSHIFT;
  DWORD address = t & D3DVSD_CONSTADDRESSMASK;
  // Each constant takes four words, all of which must lie within the stream. The subtraction
  // cannot wrap, because pos_ never passes maxWords_.
  if (address + count > VertexDeclaration::kMaxConstants || count * 4 > maxWords_ - pos_)
    return false;
  for (DWORD i = 0; i < count; ++i) {
    // The limit covers all loads together. Loading a register again appends another entry, so
    // repeated loads can fill the table.
    if (decl_.constantCount >= VertexDeclaration::kMaxConstants) return false;
    DeclaredConstant& c = decl_.constants[decl_.constantCount++];
    // A load of 2 at address 10 fills registers 10 and 11 and consumes eight words.
    c.reg = static_cast<uint8_t>(address + i);
    std::memcpy(c.value, tokens_ + pos_, sizeof c.value);
    pos_ += 4;
  }
  return true;
}

}  // namespace

int DeclarationTypeBytes(DWORD type) {
  switch (type) {
    case D3DVSDT_FLOAT1:
    case D3DVSDT_D3DCOLOR:
    case D3DVSDT_UBYTE4:
    case D3DVSDT_SHORT2:
      return 4;
    case D3DVSDT_FLOAT2:
    case D3DVSDT_SHORT4:
      return 8;
    case D3DVSDT_FLOAT3:
      return 12;
    case D3DVSDT_FLOAT4:
      return 16;
    default:
      return 0;
  }
}

HRESULT ParseVertexDeclaration(const DWORD* tokens, size_t maxWords, VertexDeclaration* out) {
  if (!tokens || !out) return D3DERR_INVALIDCALL;
  DeclarationParser parser(tokens, maxWords);
  return parser.Run(out) ? D3D_OK : D3DERR_INVALIDCALL;
}

}  // namespace shader
