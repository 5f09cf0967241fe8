/*
 * Holds the shared configuration and error state of a component. ConfigText parses one
 * "name[index]=value" request into a ConfigSetting and passes it to the virtual Config. A derived
 * override handles its own keys first and falls back to this base, which knows six keys and fails
 * on any other. Query answers are formatted into the one configAnswer_ buffer, so each answer
 * replaces the text the previous one pointed to. The error code and error text are separate:
 * ClearError and SetError reset both, while SetErrorText and ReturnError change only the text.
 */
#include <tornell/core/base/ComponentBase.h>

#include <cstdio>

namespace tornell {

namespace {
const char kEmptyAnswer[] = "";
}  // namespace

int ComponentBase::HandleMessage(int, unsigned long, long) { return kStatusOk; }

int ComponentBase::PollEvents(long) { return kStatusOk; }

int ComponentBase::ConfigText(const char* text, const char*& answer) {
  // The answer is set before parsing, so a failed parse still leaves the caller a readable empty
  // string.
  answer = kEmptyAnswer;
  ConfigSetting setting;
  int status = setting.Parse(text);
  if (status != 0) return status;
  return Config(&setting, answer);
}

int ComponentBase::Config(ConfigSetting* setting, const char*& answer) {
  const bool query = setting->IsQuery();
  if (setting->NameIs("CodePage")) {
    if (query) return SetConfigAnswer(answer, GetCodePage());
    // AsInt also takes hexadecimal, so "0x3A8" stores 936.
    codePage_ = setting->AsInt();
    return kStatusOk;
  }
  if (setting->NameIs("CharsetMode")) {
    if (query) return SetConfigAnswer(answer, static_cast<int>(charsetMode_));
    charsetMode_ = static_cast<int8_t>(setting->AsInt());
    return kStatusOk;
  }
  if (setting->NameIs("LogDebugFile")) {
    if (query) return SetConfigAnswer(answer, logFile_.CStr());
    // Setting the file also switches logging on or off, depending on whether the name is empty.
    return SetLogFile(setting->Value());
  }
  if (setting->NameIs("LogDebugOption")) {
    if (query) return SetConfigAnswer(answer, logOption_);
    logOption_ = setting->AsUnsigned();
    return kStatusOk;
  }
  if (setting->NameIs("LastError")) {
    if (query) return SetConfigAnswer(answer, errorText_.CStr());
    // LastError can only be read; a write to it is accepted and changes nothing.
    return kStatusOk;
  }
  if (setting->NameIs("ZeroMemory")) {
    // g_zeroMemory is a global, so this key changes it for every component, not just this object.
    if (query) return SetConfigAnswer(answer, g_zeroMemory != 0 ? "True" : "False");
    g_zeroMemory = setting->AsBool() ? 1 : 0;
    return kStatusOk;
  }
  // Only names that none of the six keys matched reach this point.
  answer = kEmptyAnswer;
  SetErrorText("Unknown config setting.");
  return kStatusFailed;
}

int ComponentBase::SetConfigAnswer(const char*& answer, const char* value) {
  // A null value answers as empty. The answer points into configAnswer_ even when Set fails, and
  // Set's status is what gets returned.
  int status = configAnswer_.Set(value != nullptr ? value : "");
  answer = configAnswer_.CStr();
  return status;
}

int ComponentBase::SetConfigAnswer(const char*& answer, int value) {
  char text[16];
  // 16 bytes holds any 32-bit int with sign and terminator, for example "-2147483648" at 12 bytes.
  std::snprintf(text, sizeof text, "%d", value);
  return SetConfigAnswer(answer, static_cast<const char*>(text));
}

// Wider values are reported by their low 32 bits, as a signed number.
int ComponentBase::SetConfigAnswer(const char*& answer, long value) {
  // For example, 0x100000005 is reported as 5 and 0xFFFFFFFF as -1.
  return SetConfigAnswer(answer, static_cast<int>(static_cast<uint32_t>(value)));
}

int ComponentBase::SetConfigAnswer(const char*& answer, unsigned long value) {
  return SetConfigAnswer(answer, static_cast<int>(static_cast<uint32_t>(value)));
}

int ComponentBase::SetConfigAnswer(const char*& answer, unsigned int value) {
  char text[16];
  // The largest 32-bit unsigned value, 4294967295, needs 10 digits plus the terminator.
  std::snprintf(text, sizeof text, "%u", value);
  return SetConfigAnswer(answer, static_cast<const char*>(text));
}

void ComponentBase::ClearError() {
  errorText_.Clear();
  errorCode_ = 0;
}

int ComponentBase::SetErrorText(const char* text) {
  return errorText_.Set(text != nullptr ? text : "");
}

int ComponentBase::SetErrorText(const char* prefix, int number, const char* suffix) {
  // This clears the code as well as the text before the new text is built.
  ClearError();
  return AppendErrorText(prefix, number, suffix);
}

int ComponentBase::AppendErrorText(const char* text) { return errorText_.Append(text); }

// The appends stop at the first failure, so the text may end up holding only the prefix.
int ComponentBase::AppendErrorText(const char* prefix, int number, const char* suffix) {
  int status = errorText_.Append(prefix);
  if (status == kStatusOk) status = errorText_.AppendInt(number);
  if (status == kStatusOk) status = errorText_.Append(suffix);
  return status;
}

int ComponentBase::SetError(int code, const char* text) {
  ClearError();
  errorCode_ = code;
  return SetErrorText(text);
}

// errorCode_ is left as it was, and the status of storing the text is dropped.
int ComponentBase::ReturnError(int code, const char* text) {
  SetErrorText(text);
  return code;
}

int ComponentBase::FilterOutOfMemory(int code) {
  // Only the out-of-memory code gets a text; every other code passes through unchanged.
  if (code == kStatusNoMemory) SetErrorText("Out of memory.");
  return code;
}

// The code page, log settings and event sink are kept.
void ComponentBase::Reset() {
  ClearError();
  charsetMode_ = 0;
}

int ComponentBase::SetLogFile(const char* name) {
  int status = logFile_.Set(name != nullptr ? name : "");
  // If Set fails, loggingOn_ follows whatever logFile_ then holds.
  loggingOn_ = logFile_.Length() != 0 ? 1 : 0;
  return status;
}

}  // namespace tornell
