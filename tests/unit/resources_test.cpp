// Resource tables, image data checks and the menu descriptions the page sends.

#include "bridge/commands/resources.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/commands/commands.h"
#include "bridge/commands/menu_items.h"
#include "bridge/commands/resource_args.h"

namespace quizora::bridge::commands {
namespace {

using Json = nlohmann::json;

// A resource that counts how many of its kind are alive.
struct Counted : Resource {
  // The parameter hides the member of the same name: `alive(alive)` binds the member reference to
  // the caller's counter, and `++alive` raises that counter through the parameter. The counter
  // must outlive the object, so the tests declare it before the tables.
  explicit Counted(int& alive) : alive(alive) { ++alive; }
  // Runs when the last shared_ptr goes, so `alive` shows whether a table or a returned list still
  // holds the object.
  ~Counted() override { --alive; }
  int& alive;
};

// Both labels of a scope are equal, so "main" passed to add_to_window or drop_window reaches the
// window that kMain looks in.
const ResourceScope kMain{"main", "main"};
const ResourceScope kOther{"other", "other"};

// --- Tables ---

TEST(ResourceTables, CloseSearchesTheWebViewThenTheWindowThenTheApplication) {
  int alive = 0;
  ResourceTables tables;
  // The tables get the sole reference to each resource. If the test kept a pointer of its own, the
  // count at the end would not show whether closing destroyed anything.
  ResourceId in_view = tables.add(kMain, std::make_shared<Counted>(alive));
  ResourceId in_window = tables.add_to_window("main", std::make_shared<Counted>(alive));
  ResourceId in_app = tables.add_to_app(std::make_shared<Counted>(alive));
  ResourceId elsewhere = tables.add(kOther, std::make_shared<Counted>(alive));
  EXPECT_EQ(alive, 4);

  // Another web view's and another window's resources are out of reach; the application's are
  // everyone's.
  EXPECT_EQ(tables.find(kOther, in_view), nullptr);
  EXPECT_EQ(tables.find(kOther, in_window), nullptr);
  EXPECT_NE(tables.find(kOther, in_app), nullptr);
  // An id held by another web view gets the same message as an id that was closed, so the caller
  // does not learn that it exists elsewhere.
  EXPECT_EQ(tables.close(kMain, elsewhere).error().message,
            "The resource id " + std::to_string(elsewhere) + " is invalid.");

  // Closes one resource from each of the three places kMain can reach. The find before the close
  // shows that closing the earlier ones left this one alone.
  for (ResourceId rid : {in_view, in_window, in_app}) {
    EXPECT_NE(tables.find(kMain, rid), nullptr);
    EXPECT_TRUE(tables.close(kMain, rid).has_value());
    // An id is good for one close; a second close finds nothing to remove and is an error.
    EXPECT_EQ(tables.close(kMain, rid).error().message,
              "The resource id " + std::to_string(rid) + " is invalid.");
  }
  // Four were added and three closed. The one left is kOther's, which the refused close above must
  // not have touched.
  EXPECT_EQ(alive, 1);  // closing destroys
}

TEST(ResourceTables, IdsAreDistinctAcrossTablesAndWrap) {
  int alive = 0;
  // The argument is the first id handed out. One counter serves the three kinds of table, so four
  // adds starting at 0xFFFFFFFE give 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1.
  ResourceTables tables(0xFFFFFFFEu);
  // Braced initialisers are evaluated from left to right, which fixes the order of the adds and so
  // the expected ids.
  std::vector<ResourceId> ids{tables.add(kMain, std::make_shared<Counted>(alive)),
                              tables.add_to_window("main", std::make_shared<Counted>(alive)),
                              tables.add_to_app(std::make_shared<Counted>(alive)),
                              tables.add(kOther, std::make_shared<Counted>(alive))};
  EXPECT_EQ(ids, (std::vector<ResourceId>{0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}));
  // Tables built without an argument start at 1, so 0 comes up there only after a wrap.
  EXPECT_EQ(ResourceTables().add(kMain, std::make_shared<Counted>(alive)), 1u);
}

TEST(ResourceTables, FindAsChecksTheType) {
  int alive = 0;
  ResourceTables tables;
  ResourceId counted = tables.add(kMain, std::make_shared<Counted>(alive));
  EXPECT_TRUE(tables.find_as<Counted>(kMain, counted).has_value());
  // The id is within kMain's reach but holds a Counted. The wrong type is reported as an invalid
  // id, the same as a missing resource.
  auto wrong = tables.find_as<Image>(kMain, counted);
  // An ASSERT, because the next line reads error(), which is there only when the lookup failed.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "The resource id " + std::to_string(counted) + " is invalid.");
}

TEST(ResourceTables, WindowTablesGoWithTheirWindowAndEverythingAtExit) {
  int alive = 0;
  ResourceTables tables;
  ResourceId view = tables.add(kMain, std::make_shared<Counted>(alive));
  tables.add_to_window("main", std::make_shared<Counted>(alive));
  ResourceId other = tables.add(kOther, std::make_shared<Counted>(alive));
  tables.add_to_app(std::make_shared<Counted>(alive));

  // Takes out the web view's resource and the window's own, and hands them back still alive. They
  // are destroyed when the returned list is cleared, so the caller decides at which point their
  // destructors run.
  auto dropped = tables.drop_window("main", {"main"});
  EXPECT_EQ(dropped.size(), 2u);
  dropped.clear();
  // Of the four, kOther's resource and the application's remain: dropping a window touches
  // neither.
  EXPECT_EQ(alive, 2);
  EXPECT_FALSE(tables.close(kMain, view).has_value());
  EXPECT_NE(tables.find(kOther, other), nullptr);

  // A later window with the same label starts empty.
  tables.add(kMain, std::make_shared<Counted>(alive));
  // Three are kOther's, the application's and the one just added; leftovers of the dropped window
  // would raise the number. The returned list is a temporary that dies at the end of this
  // statement, taking the last references with it, so `alive` is 0 on the next line.
  EXPECT_EQ(tables.take_all().size(), 3u);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(tables.find(kOther, other), nullptr);
}

// --- Images ---

TEST(Images, ByteLengthMustBeWidthTimesHeightTimesFour) {
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    bool ok;
  };
  // Only the product is judged, not the sides by themselves: 0 x 7 needs 0 bytes and passes
  // without data, while 4 bytes for 0 x 1 are 4 too many. One byte less or more than 2 x 2 x 4 =
  // 16 is refused too.
  for (const Case& c : std::vector<Case>{
           {16, 2, 2, true},
           {15, 2, 2, false},
           {17, 2, 2, false},
           {0, 0, 0, true},
           {0, 0, 7, true},
           {4, 0, 1, false},
           {4, 1, 1, true},
           // width × height × 4 does not fit in 64 bits: refused without overflowing.
           {0, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
           // 2^32 pixels × 4 wraps a 32-bit product to 0.
           {0, 65536, 65536, false},
       }) {
    // The fill value does not matter, as the check looks at the length and not at the pixels.
    auto image = make_image(std::vector<std::uint8_t>(c.bytes, 7), c.width, c.height);
    EXPECT_EQ(image.has_value(), c.ok) << c.bytes << " bytes, " << c.width << "x" << c.height;
    if (image) {
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->rgba.size(), c.bytes);
    }
  }
  EXPECT_EQ(make_image(std::vector<std::uint8_t>(15), 2, 2).error().message,
            "the RGBA data of a 2x2 image must be 16 bytes (4 a pixel), not 15");
}

// The pixels answer holds the image's own bytes, read where they are, not a copy of them for
// each call (16 MiB for a 2048 x 2048 image). They stay readable after the image is closed.
TEST(Images, PixelsAnswerSharesTheImagesBytes) {
  // Shared by the command group and the test, so the test can look up and close what the commands
  // create.
  auto tables = std::make_shared<ResourceTables>();
  auto group = image(tables);
  // Runs one command and returns its answer. The resolver stores the answer in a shared slot,
  // which is read as soon as handle_command returns, so this helper suits only commands that
  // answer before then.
  auto call = [&](std::string command, Json payload) {
    auto answer = std::make_shared<std::optional<CommandResponse>>();
    Invoke invoke{"plugin:image|" + command,
                  command,
                  "main",
                  "main",
                  std::move(payload),
                  {},
                  {},
                  Resolver([answer](CommandResponse response) { *answer = std::move(response); })};
    EXPECT_TRUE(group->handle_command(invoke));
    // The first dereference goes through the shared pointer, the second through the optional,
    // which must have been filled by now.
    return std::move(**answer);
  };
  // 2 x 1 x 4 = 8, so these eight values are exactly one image.
  auto made = call("new", Json{{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  // The answer to "new" is the bare id as JSON text, not an object around it.
  ResourceId rid = Json::parse(std::get<JsonAnswer>(made).text).get<ResourceId>();
  auto kept = tables->find_as<Image>(kMain, rid);
  ASSERT_TRUE(kept);
  // The address of the image's own buffer. A copy made for an answer would have a different one
  // and fail the comparisons below.
  const std::uint8_t* pixels = (*kept)->rgba.data();
  // Gives up the test's own reference. Otherwise that reference would keep the bytes alive after
  // the close, and the last check would say nothing about the answers.
  kept->reset();

  auto first = std::get<RawAnswer>(call("rgba", Json{{"rid", rid}}));
  auto second = std::get<RawAnswer>(call("rgba", Json{{"rid", rid}}));
  EXPECT_EQ(first.view().data(), pixels);
  EXPECT_EQ(second.view().data(), pixels);

  ASSERT_TRUE(tables->close(kMain, rid));
  EXPECT_FALSE(tables->find_as<Image>(kMain, rid));
  // The tables have let go of the image, so this read works only because the answers share
  // ownership of it.
  std::vector<std::uint8_t> read(first.view().begin(), first.view().end());
  EXPECT_EQ(read, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Images, NumbersAreReadStrictly) {
  EXPECT_EQ(read_u32(Json(4294967295u)).value(), 4294967295u);
  // A whole number outside the range is an "invalid value"; a fraction or a string is an "invalid
  // type". 4294967295 passes above, and one more is refused below rather than wrapped to 0.
  EXPECT_EQ(read_u32(Json(-1)).error().message,
            "invalid value: integer `-1`, expected an unsigned 32-bit integer");
  EXPECT_EQ(read_u32(Json(4294967296u)).error().message,
            "invalid value: integer `4294967296`, expected an unsigned 32-bit integer");
  EXPECT_EQ(read_u32(Json(1.5)).error().message,
            "invalid type: floating point `1.5`, expected an unsigned 32-bit integer");
  EXPECT_EQ(read_u32(Json("7")).error().message,
            "invalid type: string \"7\", expected an unsigned 32-bit integer");

  EXPECT_EQ(read_byte_array(Json::array({0, 255, 3})).value(),
            (std::vector<std::uint8_t>{0, 255, 3}));
  // One bad element refuses the whole array, even after good ones; 256 is not cut down to 0.
  EXPECT_EQ(read_byte_array(Json::array({0, 256})).error().message,
            "invalid value: integer `256`, expected a byte (0 to 255)");
  EXPECT_FALSE(read_byte_array(Json::array({1, -1})).has_value());
  // 2.0 is whole in value but a floating point number to the JSON library, and the type decides.
  EXPECT_FALSE(read_byte_array(Json::array({1, 2.0})).has_value());
  EXPECT_FALSE(read_byte_array(Json::object()).has_value());
}

// --- Menu descriptions ---

const char* kVariants =
    "expected one of `Separator`, `Copy`, `Cut`, `Paste`, `SelectAll`, `Undo`, `Redo`, "
    "`Minimize`, `Maximize`, `Fullscreen`, `Hide`, `HideOthers`, `ShowAll`, `CloseWindow`, "
    "`Quit`, `About`, `Services`, `BringAllToFront`";

TEST(MenuItems, KindsAndPredefinedNames) {
  // Kind names are matched with their case: "Check" is one, "check" is not.
  EXPECT_EQ(parse_menu_kind(Json("Check")).value(), MenuKind::Check);
  EXPECT_EQ(parse_menu_kind(Json("check")).error().message,
            "unknown variant `check`, expected one of `Menu`, `MenuItem`, `Predefined`, "
            "`Submenu`, `Check`, `Icon`");

  EXPECT_EQ(parse_predefined(Json("SelectAll")).value().action, PredefinedAction::SelectAll);
  // The object form carries the name as its key. With null as the value it means the same as the
  // plain string.
  EXPECT_EQ(parse_predefined(Json{{"Copy", nullptr}}).value().action, PredefinedAction::Copy);
  EXPECT_EQ(parse_predefined(Json("Bogus")).error().message,
            std::string("unknown variant `Bogus`, ") + kVariants);
  EXPECT_EQ(parse_predefined(Json{{"Print", nullptr}}).error().message,
            std::string("unknown variant `Print`, ") + kVariants);
  EXPECT_FALSE(parse_predefined(Json(3)).has_value());

  // About is the action with details of its own. The unknown key is passed over instead of
  // refusing the description, and `websiteLabel` arrives as website_label.
  auto about = parse_predefined(Json{{"About",
                                      {{"name", "Q"},
                                       {"version", "1.2"},
                                       {"authors", {"A", "B"}},
                                       {"websiteLabel", "site"},
                                       {"unknown", 1}}}});
  ASSERT_TRUE(about.has_value()) << about.error().message;
  EXPECT_EQ(about->action, PredefinedAction::About);
  EXPECT_EQ(about->about.name, "Q");
  EXPECT_EQ(about->about.website_label, "site");
  EXPECT_EQ(about->about.authors, (std::vector<std::string>{"A", "B"}));
  // A single string is not taken for a list of one author.
  EXPECT_FALSE(parse_predefined(Json{{"About", {{"authors", "A"}}}}).has_value());
  EXPECT_EQ(predefined_label(PredefinedAction::About, "Quizora"), "About Quizora");
}

TEST(MenuItems, InlineItemsAreKnownByTheirKeys) {
  struct Case {
    Json value;
    MenuKind kind;
  };
  // The kind follows from which keys are present: `items` gives Submenu, `icon` Icon, `checked`
  // Check, and none of them MenuItem, even for an empty object.
  for (const Case& c : std::vector<Case>{
           {{{"text", "Open"}}, MenuKind::MenuItem},
           {Json::object(), MenuKind::MenuItem},
           {{{"text", "Bold"}, {"checked", true}}, MenuKind::Check},
           {{{"text", "Pic"}, {"icon", 4}}, MenuKind::Icon},
           {{{"text", "More"}, {"items", Json::array()}}, MenuKind::Submenu},
           {{{"item", "Copy"}}, MenuKind::Predefined},
           // "item" says predefined even where other keys are present.
           {{{"item", "Quit"}, {"checked", true}}, MenuKind::Predefined},
       }) {
    auto entry = parse_item_entry(c.value);
    ASSERT_TRUE(entry.has_value()) << c.value.dump() << ": " << entry.error().message;
    ASSERT_TRUE(std::holds_alternative<ItemOptions>(*entry)) << c.value.dump();
    EXPECT_EQ(std::get<ItemOptions>(*entry).kind, c.kind) << c.value.dump();
  }

  // An array refers to an item that exists already: its resource id, then its kind.
  auto ref = parse_item_entry(Json::array({12, "Submenu"}));
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(std::get<ItemRef>(*ref).rid, 12u);
  EXPECT_EQ(std::get<ItemRef>(*ref).kind, MenuKind::Submenu);
  // A negative id, an unknown kind and a pair cut short are refused, and so are bare values.
  // "Copy" names a predefined item, but as an entry it must come as an object with `item`.
  for (const Json& bad : {Json::array({-1, "Check"}), Json::array({1, "Box"}), Json::array({1}),
                          Json("Copy"), Json(5)}) {
    EXPECT_FALSE(parse_item_entry(bad).has_value()) << bad.dump();
  }
}

TEST(MenuItems, ItemListsAndNesting) {
  // A single reference stands for a list of one.
  auto single = parse_item_entries(Json::array({3, "MenuItem"}));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->size(), 1u);

  // A menu holding a submenu and a separator; the submenu holds an inline item and a reference, so
  // both kinds of entry are read below the top level.
  auto nested = parse_item_options(
      MenuKind::Menu,
      Json{{"id", "root"},
           {"items",
            {{{"text", "&File"},
              {"items",
               {{{"text", "Quit"}, {"accelerator", "CmdOrCtrl+Q"}, {"handler", "__CHANNEL__:4"}},
                Json::array({9, "Check"})}}},
             {{"item", "Separator"}}}}});
  ASSERT_TRUE(nested.has_value()) << nested.error().message;
  EXPECT_EQ(nested->id, "root");
  ASSERT_EQ(nested->items.size(), 2u);
  // std::get throws when the variant holds the other alternative, so this also checks that File
  // came out as an inline item.
  const auto& file = std::get<ItemOptions>(nested->items[0]);
  EXPECT_EQ(file.kind, MenuKind::Submenu);
  ASSERT_EQ(file.items.size(), 2u);
  const auto& quit = std::get<ItemOptions>(file.items[0]);
  EXPECT_EQ(quit.accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(quit.handler, "__CHANNEL__:4");
  // The description does not mention it: an item is enabled unless told otherwise.
  EXPECT_TRUE(quit.enabled);
  EXPECT_EQ(std::get<ItemRef>(file.items[1]).rid, 9u);

  // Errors deep inside a description come out, naming the key.
  EXPECT_EQ(
      parse_item_options(MenuKind::Menu, Json{{"items", {{{"item", "Bogus"}}}}}).error().message,
      std::string("unknown variant `Bogus`, ") + kVariants + " at key `item`");
  EXPECT_EQ(parse_item_options(MenuKind::MenuItem, Json{{"enabled", "yes"}}).error().message,
            "invalid type: string \"yes\", expected a boolean at key `enabled`");
  // The accelerator is checked while the description is read, not merely stored.
  EXPECT_FALSE(parse_item_options(MenuKind::MenuItem, Json{{"accelerator", "Ctrl+Nope"}}));
  // An empty object is a valid MenuItem but not a valid Predefined, so the kind passed in decides
  // which keys are required.
  EXPECT_EQ(parse_item_options(MenuKind::Predefined, Json::object()).error().message,
            "missing field `item`");
  EXPECT_FALSE(parse_item_options(MenuKind::MenuItem, Json::array()).has_value());
}

TEST(MenuItems, DescriptionsNestBoundedly) {
  // Builds from the leaf outwards. The loop runs levels + 1 times, so nested(0) is already one
  // submenu around the leaf.
  auto nested = [](int levels) {
    Json item{{"text", "leaf"}};
    for (int i = 0; i <= levels; ++i) {
      Json outer{{"text", "sub"}, {"items", Json::array()}};
      // Moved, not copied: a copy would go through the whole tree again on each pass, which at
      // 50000 levels is far too much.
      outer["items"].push_back(std::move(item));
      item = std::move(outer);
    }
    return item;
  };
  // Because of the extra pass, kMaxMenuDepth - 1 makes kMaxMenuDepth containers one inside the
  // other, which is still accepted.
  EXPECT_TRUE(parse_item_options(MenuKind::Menu, nested(kMaxMenuDepth - 1)).has_value());
  // Far deeper than any menu: refused, not a stack overflow.
  EXPECT_EQ(parse_item_options(MenuKind::Menu, nested(50000)).error().message,
            "menus cannot nest more than 32 levels deep");
}

TEST(MenuItems, ImageValues) {
  // A number is the id of an image resource. No tables are passed in, so whether the id exists is
  // not checked here.
  EXPECT_EQ(std::get<ResourceId>(parse_image_value(Json(7)).value()), 7u);
  auto inline_image = parse_image_value(Json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(inline_image.has_value());
  EXPECT_EQ(std::get<Image>(*inline_image).rgba.size(), 4u);
  // One byte short of 1 x 1 x 4; the next case lacks its height.
  EXPECT_FALSE(parse_image_value(Json{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}));
  EXPECT_FALSE(parse_image_value(Json{{"rgba", {1, 2, 3, 4}}, {"width", 1}}));
  // Paths and encoded files would need decoding.
  EXPECT_FALSE(parse_image_value(Json("/tmp/icon.png")).has_value());
  EXPECT_FALSE(parse_image_value(Json::array({137, 80, 78, 71})).has_value());
}

TEST(MenuItems, PopupPositions) {
  // value() takes the outer result, which tells a refusal from success. What is left is an
  // optional position.
  auto plain = parse_popup_position(Json{{"x", 10}, {"y", 20}}).value();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->logical);
  EXPECT_EQ(plain->y, 20);
  auto logical = parse_popup_position(Json{{"Logical", {{"x", 1.5}, {"y", 2}}}}).value();
  ASSERT_TRUE(logical);
  EXPECT_TRUE(logical->logical);
  EXPECT_EQ(logical->x, 1.5);
  // Null is valid and means no position was given, so the inner optional is empty. A missing `y`
  // or a text `x` is an error instead.
  EXPECT_FALSE(parse_popup_position(Json(nullptr)).value());
  EXPECT_FALSE(parse_popup_position(Json{{"x", 1}}).has_value());
  EXPECT_FALSE(parse_popup_position(Json{{"Physical", {{"x", "1"}, {"y", 2}}}}).has_value());
}

TEST(MenuItems, Accelerators) {
  struct Case {
    const char* text;
    const char* gtk;  // null: refused
  };
  // Modifiers come out in a fixed order, whatever order they were typed in: "shift+ctrl+KeyA"
  // gives Control first. A plus with no key after it is itself the key in "Ctrl++" and "+", but
  // "Ctrl+" has only a separator and no key. Function keys F0 and F25 are out of range.
  for (const Case& c : std::vector<Case>{
           {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
           {"CommandOrControl+Q", "<Control>q"},
           {"shift+ctrl+KeyA", "<Control><Shift>a"},
           {"Alt+F4", "<Alt>F4"},
           {"Super+Digit1", "<Super>1"},
           {"F12", "F12"},
           {"Ctrl+Enter", "<Control>Return"},
           {"Ctrl+ArrowUp", "<Control>Up"},
           {"Ctrl++", "<Control>plus"},
           {"Ctrl+Plus", "<Control>plus"},
           {"Ctrl + ,", "<Control>comma"},
           {"+", "plus"},
           {"", nullptr},
           {"Ctrl+", nullptr},
           {"Ctrl", nullptr},
           {"Hyper+K", nullptr},
           {"Ctrl+F25", nullptr},
           {"Ctrl+F0", nullptr},
           {"Ctrl+A+B", nullptr},
       }) {
    auto gtk = gtk_accelerator(c.text);
    if (c.gtk) {
      ASSERT_TRUE(gtk.has_value()) << c.text << ": " << gtk.error().message;
      EXPECT_EQ(*gtk, c.gtk) << c.text;
    } else {
      EXPECT_FALSE(gtk.has_value()) << c.text << " gave " << gtk.value_or("");
    }
  }
  EXPECT_EQ(gtk_accelerator("Hyper+K").error().message,
            "invalid accelerator `Hyper+K`: unknown modifier `Hyper`");
}

TEST(MenuItems, MnemonicLabels) {
  // `&` marks the mnemonic and becomes GTK's `_`, and `&&` stands for a plain `&`. An underscore
  // already in the text is doubled, or GTK would take it for a mnemonic. A `&` at the end has no
  // letter to mark and stays.
  EXPECT_EQ(mnemonic_label("&File"), "_File");
  EXPECT_EQ(mnemonic_label("Save && Quit"), "Save & Quit");
  EXPECT_EQ(mnemonic_label("snake_case"), "snake__case");
  EXPECT_EQ(mnemonic_label("Trailing&"), "Trailing&");
  EXPECT_EQ(mnemonic_label("Plain"), "Plain");
}

}  // namespace
}  // namespace quizora::bridge::commands
