/*
 * Turns AppError values into the text a user sees, in English or Chinese. Service errors look up
 * their code in a table that a compile-time check holds to the header's code list, falling back to
 * the HTTP status. Other kinds show their text either unchanged or with a label for the kind. The
 * name table used for debug output is indexed by the enumerator's position, so it follows the
 * enum's declaration order. The display overload without a language reads the process-wide
 * language flag at the moment it is called.
 */
#include "error/error.hpp"

#include <fmt/format.h>

#include "lang/lang.hpp"

namespace {

struct ServiceText {
  std::string_view code;
  std::string_view english;
  std::string_view chinese;
};

// Several codes deliberately share one text: the user cannot act on the difference.
constexpr ServiceText kServiceTexts[] = {
    {"invalid_phone", "Enter an 11-digit mainland mobile number.", "请输入 11 位中国大陆手机号"},
    {"invalid_email", "Enter a valid email address.", "请输入正确的邮箱地址"},
    {"code_too_soon", "Wait a minute before asking for another code.", "请 1 分钟后再获取验证码"},
    {"sms_limited", "Too many codes sent to this number. Try again later.",
     "该号码获取验证码过于频繁，请稍后再试"},
    {"code_ip_limit", "Too many codes have been requested from this network. Try again in an hour.",
     "当前网络获取验证码过于频繁，请 1 小时后再试"},
    {"sms_paused", "Sign-in codes are paused for now. Try again later.",
     "验证码暂时无法发送，请稍后再试"},
    {"email_paused", "Sign-in codes are paused for now. Try again later.",
     "验证码暂时无法发送，请稍后再试"},
    {"code_not_requested", "Ask for a code first.", "请先获取验证码"},
    {"code_expired", "That code has expired. Ask for a new one.", "验证码已过期，请重新获取"},
    {"code_attempts_exceeded", "Too many wrong codes. Ask for a new one.",
     "验证码错误次数过多，请重新获取"},
    {"code_wrong", "That code is not right.", "验证码错误"},
    {"code_daily_limit", "Too many codes today. Try again tomorrow.",
     "今日获取验证码次数已达上限，请明天再试"},
    {"identity_taken", "This is already used by another account.",
     "该手机号或邮箱已被其他账户使用"},
    {"last_identity", "Add another way to sign in before removing this one.",
     "请先绑定其他登录方式，再解绑"},
    {"unknown_plan", "That plan is no longer offered. Open Plans again and choose another.",
     "该套餐已下架，请重新选择"},
    {"invalid_packs", "Choose a different number of packs.", "请调整加量包的数量"},
    {"topup_unavailable", "Extra words are not on sale right now.", "暂不提供加量包"},
    {"order_not_found", "That order could not be found.", "订单不存在"},
    {"payments_unavailable", "Payments are not available right now. Try again later.",
     "支付暂不可用，请稍后再试"},
    {"audio_missing", "The recording was empty. Try again.", "录音为空，请重试"},
    {"audio_empty", "The recording was empty. Try again.", "录音为空，请重试"},
    {"audio_unreadable", "The recording could not be read. Try again.", "无法读取这段录音，请重试"},
    {"audio_too_large", "That recording is too long. Keep it under five minutes.",
     "录音过长，请控制在 5 分钟以内"},
    {"speech_busy", "The speech service is busy. Try again in a moment.",
     "语音服务繁忙，请稍后再试"},
    {"speech_unavailable", "Quillowind's service is having trouble. Try again in a moment.",
     "服务暂时不可用，请稍后再试"},
    {"upstream_unavailable", "Quillowind's service is having trouble. Try again in a moment.",
     "服务暂时不可用，请稍后再试"},
    {"unauthorized", "Your Quillowind session has ended. Sign in again.", "登录已过期，请重新登录"},
    {"sign_in_required", "Sign in to use Quillowind's service.",
     "登录后即可使用澜笺的语音识别服务"},
    {"quota_exhausted",
     "You have used all your words for this month. Upgrade your plan to keep going.",
     "本月额度已用完，升级套餐即可继续使用"},
};

// The header's list of codes is what callers and tests iterate; it must not drift from here.
constexpr bool table_matches_code_list() {
  // The comparison is by position, so reordering, adding or removing a code in only one of the two
  // lists stops the build at the static_assert.
  if (std::size(kServiceTexts) != std::size(error::kServiceCodes)) return false;
  for (std::size_t i = 0; i < std::size(kServiceTexts); ++i)
    if (kServiceTexts[i].code != error::kServiceCodes[i]) return false;
  return true;
}
static_assert(table_matches_code_list());

// One name per Kind, in declaration order: thirteen of each, so debug_name's cast picks the
// matching name.
constexpr std::string_view kKindNames[] = {
    "Message", "Service",  "Db",       "Migrate",  "Http",   "Runtime", "Json",
    "Audio",   "Provider", "NotFound", "NoSpeech", "Output", "Args",
};

// A non-empty code that the table does not know also falls through to the status text, so a
// service answer with status 502 and an unknown code shows its message with "(502)".
std::string service_display(const AppError& e, bool chinese) {
  if (auto text = error::service_code_text(e.code(), chinese); !text.empty())
    return std::string(text);
  // An unreadable error body arrives with an empty code; the status is all there is to show.
  return chinese ? fmt::format("服务出错（{}），请稍后再试", e.status())
                 : fmt::format(
                       "Quillowind's service answered with an error ({}). Try again in a moment.",
                       e.status());
}

}  // namespace

AppError AppError::service(std::string code, std::uint16_t status) {
  // The private constructor takes only kind and text, so code and status are filled in afterwards;
  // the text of a Service error stays empty.
  AppError e(Kind::Service, {});
  e.code_ = std::move(code);
  e.status_ = status;
  return e;
}

// Runtime is listed here as well as among the kinds that display their text unchanged, so its
// cause is both the source and the whole message.
std::string_view AppError::source() const {
  switch (kind_) {
    case Kind::Db:
    case Kind::Migrate:
    case Kind::Http:
    case Kind::Runtime:
    case Kind::Json:
      return text_;
    default:
      return {};
  }
}

std::string_view AppError::debug_name() const {
  return kKindNames[static_cast<std::size_t>(kind_)];
}

std::string AppError::display() const {
  return display(lang::ui_is_chinese());
}

// Message, Provider, Output, Runtime and Args are shown as given; the wrapping kinds get a label
// in front. NotFound puts its label after the text in English, so not_found("take") reads "take
// not found". NoSpeech ignores its text entirely.
std::string AppError::display(bool chinese) const {
  switch (kind_) {
    case Kind::Message:
    case Kind::Provider:
    case Kind::Output:
    case Kind::Runtime:
    case Kind::Args:
      return text_;
    case Kind::Service:
      return service_display(*this, chinese);
    case Kind::Db:
      return (chinese ? "数据库出错：" : "database error: ") + text_;
    case Kind::Migrate:
      return (chinese ? "数据库升级出错：" : "migration error: ") + text_;
    case Kind::Http:
      return (chinese ? "网络出错：" : "network error: ") + text_;
    case Kind::Json:
      return (chinese ? "无法读写 JSON：" : "could not read or write JSON: ") + text_;
    case Kind::Audio:
      return (chinese ? "麦克风：" : "microphone: ") + text_;
    case Kind::NotFound:
      return chinese ? "找不到" + text_ : text_ + " not found";
    case Kind::NoSpeech:
      return chinese ? "没有识别到文字，请多说几秒再试"
                     : "The provider returned no text — try speaking a little longer.";
  }
  // Every enumerator returns inside the switch, so this line runs only for a kind_ value outside
  // the enum.
  return text_;
}

namespace error {

// A linear search in table order; since no entry has an empty code, an empty code always gives the
// empty view that service_display treats as unknown.
std::string_view service_code_text(std::string_view code, bool chinese) {
  for (const auto& entry : kServiceTexts)
    if (entry.code == code) return chinese ? entry.chinese : entry.english;
  return {};
}

}  // namespace error
