#include "driver/cmd_params.h"

#include "platform/platform.h"
#include "support/text.h"

namespace twinspot {

int TCmdParams::TotalParams() { return platform::ParamCount(); }

TParamKind TCmdParams::ParamKind(int position) const {
  if (position > TotalParams()) return pkPlain;
  const std::string_view text = platform::ParamStr(position);
  TParamKind kind = pkPlain;
  if (text.size() == 1 && FoldCase(text[0]) >= 'A' && FoldCase(text[0]) <= 'Z') kind = pkLetter;
  if (!text.empty() && platform::IsSwitchLeader(text[0])) kind = pkSwitch;
  return kind;
}

int TCmdParams::CountParams(TParamKind kind) const {
  const int total = TotalParams();
  int count = 0;
  for (int position = 1; position <= total; ++position)
    if (ParamKind(position) == kind) ++count;
  return count;
}

std::string TCmdParams::GetParam(TParamKind kind, int n) const {
  const int total = TotalParams();
  int seen = 0;
  for (int position = 1; position <= total; ++position) {
    if (ParamKind(position) != kind || ++seen != n) continue;
    std::string_view text = platform::ParamStr(position);
    if (kind == pkSwitch) text.remove_prefix(1);
    std::string result(text);
    return UpperCaseMode ? UpperCaseAscii(std::move(result)) : result;
  }
  return {};
}

bool TCmdParams::HasParam(TParamKind kind, std::string_view probe) const {
  const std::string wanted = UpperCaseMode ? UpperCaseAscii(std::string(probe)) : std::string(probe);
  const int count = CountParams(kind);
  for (int b = 1; b <= count; ++b)
    if (GetParam(kind, b) == wanted) return true;
  return false;
}

}  // namespace twinspot
