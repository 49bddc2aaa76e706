#pragma once

// A JavaScriptCore context for tests: scripts run in it one evaluation at a time and their
// values come back as text.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <string_view>

namespace quizora::testing {

class JsContext {
 public:
  struct Outcome {
    std::string value;                     // the completion value as text; "" when it threw
    std::optional<std::string> exception;  // the message of the exception that ended it
  };

  JsContext() : context_(jsc_context_new()) {}
  ~JsContext() { g_object_unref(context_); }
  JsContext(const JsContext&) = delete;
  JsContext& operator=(const JsContext&) = delete;

  Outcome run(std::string_view code) {
    Outcome outcome;
    JSCValue* value = jsc_context_evaluate(context_, code.data(), code.size());
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      // A thrown value that is not an Error (a string, say) has no message: its text instead.
      const char* message = jsc_exception_get_message(exception);
      char* text = message ? nullptr : jsc_exception_to_string(exception);
      outcome.exception = message ? message : text ? text : "";
      g_free(text);
      jsc_context_clear_exception(context_);
    } else {
      char* text = jsc_value_to_string(value);
      outcome.value = text;
      g_free(text);
    }
    g_object_unref(value);
    return outcome;
  }

  // The value of `code`; an exception fails the test.
  std::string eval(std::string_view code) {
    Outcome outcome = run(code);
    if (outcome.exception) {
      ADD_FAILURE() << "script threw: " << *outcome.exception << "\n" << code.substr(0, 400);
    }
    return outcome.value;
  }

  JSCContext* get() const { return context_; }

 private:
  JSCContext* context_;
};

}  // namespace quizora::testing
