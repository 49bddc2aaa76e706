/*
 * Keeps raw RGBA images as resources and answers the page commands that create them and read them
 * back. Creating one checks the arguments, builds the image and stores it in the shared resource
 * tables, and the page gets its id. Reading the size or the pixels takes that id and looks it up
 * in the caller's scope. Each known command ends in one answer through the resolver, mostly at the
 * common exit of the handler.
 */
#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resource_args.h"
#include "bridge/commands/resources.h"

namespace quizora::bridge::commands {
namespace {

// Encoded image files (PNG, ICO, ...) are not read by this build; only raw RGBA images exist.
constexpr const char* kNoDecoding =
    "decoding image files is not supported; create the image from RGBA data with `new`";

class ImageService : public CommandGroup {
 public:
  explicit ImageService(std::shared_ptr<ResourceTables> tables) : tables_(std::move(tables)) {}
  std::string_view name() const override { return "image"; }

  bool handle_command(Invoke& invoke) override {
    const std::string& c = invoke.command;
    // A placeholder, as a Result needs some value: each branch below overwrites it or returns
    // before it is read.
    Result<nlohmann::json> answer = fail("");
    if (c == "new") {
      answer = create(invoke);
    } else if (c == "from_bytes") {
      answer = refuse(bytes_arg(invoke, "bytes"));
    } else if (c == "from_path") {
      auto path = arg<std::string>(invoke, "path");
      answer = refuse(path);
    } else if (c == "size") {
      auto found = image(invoke);
      if (!found) {
        answer = std::unexpected(found.error());
      } else {
        answer = nlohmann::json{{"width", (*found)->width}, {"height", (*found)->height}};
      }
    } else if (c == "rgba") {
      auto found = image(invoke);
      if (found) {
        // An image never changes its pixels: the answer holds the image rather than a copy.
        const std::shared_ptr<Image>& image = *found;
        // This shared_ptr owns the whole image but points at its pixel vector. The pixels
        // therefore stay alive until the answer is delivered, even if the image's resource is
        // removed meanwhile.
        invoke.resolver.resolve_shared_bytes({image, &image->rgba});
        return true;
      }
      answer = std::unexpected(found.error());
    } else {
      return false;
    }
    if (answer) {
      invoke.resolver.resolve(*answer);
    } else {
      invoke.resolver.reject(answer.error().message);
    }
    return true;
  }

 private:
  Result<nlohmann::json> create(const Invoke& invoke) {
    auto rgba = bytes_arg(invoke, "rgba");
    // Arguments are read in a fixed order and the first bad one decides the error; nothing is
    // stored until make_image has accepted all three.
    if (!rgba) return std::unexpected(rgba.error());
    auto width = arg<std::uint32_t>(invoke, "width");
    if (!width) return std::unexpected(width.error());
    auto height = arg<std::uint32_t>(invoke, "height");
    if (!height) return std::unexpected(height.error());
    auto made = make_image(std::move(*rgba), *width, *height);
    if (!made) return std::unexpected(made.error());
    return tables_->add(scope_of(invoke), std::make_shared<Image>(std::move(*made)));
  }

  Result<std::shared_ptr<Image>> image(const Invoke& invoke) {
    auto rid = arg<std::uint32_t>(invoke, "rid");
    if (!rid) return std::unexpected(rid.error());
    return tables_->find_as<Image>(scope_of(invoke), *rid);
  }

  // An error in the argument itself comes first, so a call with a missing path hears about the
  // path and not about decoding.
  template <class T>
  static Result<nlohmann::json> refuse(const Result<T>& argument) {
    if (!argument) return std::unexpected(argument.error());
    return fail(kNoDecoding);
  }

  std::shared_ptr<ResourceTables> tables_;
};

}  // namespace

std::unique_ptr<CommandGroup> image(std::shared_ptr<ResourceTables> tables) {
  return std::make_unique<ImageService>(std::move(tables));
}

}  // namespace quizora::bridge::commands
