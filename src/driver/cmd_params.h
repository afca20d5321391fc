// The parameter reader: sorts the command line's parameters into lone letters,
// switches and plain parameters, and answers questions about each kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twinspot {

enum TParamKind : uint8_t { pkLetter = 0, pkSwitch = 1, pkPlain = 2 };

class TCmdParams {
 public:
  // The reader looks at no more parameters than this.
  static constexpr int kMaxParams = 255;

  // Set: fetched texts and probes are upper-cased (a to z only).
  bool UpperCaseMode = false;

  // How many parameters the command line holds, up to the first empty one.
  static int TotalParams();

  TParamKind ParamKind(int position) const;
  int CountParams(TParamKind kind) const;
  // The n-th parameter of the kind (1-based); a switch without its leader. Empty when
  // there is none.
  std::string GetParam(TParamKind kind, int n) const;
  bool HasParam(TParamKind kind, std::string_view probe) const;
};

}  // namespace twinspot
