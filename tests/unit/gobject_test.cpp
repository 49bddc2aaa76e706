/*
 * Checks reference counts and error holders against real GLib objects, so each ownership step is
 * measured rather than assumed. The GRef tests read the count after every adopt, retain, move,
 * copy and release. The signal test watches a shared pointer captured by the handler, whose use
 * count shows when the handler's copy is destroyed.
 */
#include "platform/gobject.h"

#include <gtest/gtest.h>

#include <memory>

namespace quizora::platform {
namespace {

// Reads the count straight from the instance, so the object must still be alive; callers keep a
// reference of their own.
guint count_of(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GRef, AdoptTakesTheReferenceRetainAddsOneAndMovesCarryIt) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  // Creation gives one reference and this adds a second, which adopt then takes without raising
  // the count. At the end of the block `owned` and `moved` drop one each, 3 to 1, while `added`
  // and `copied` are empty.
  g_object_ref(object);  // the test's own, to watch the count
  {
    auto owned = GRef<GObject>::adopt(object);
    EXPECT_EQ(count_of(object), 2u);
    auto added = GRef<GObject>::retain(object);
    EXPECT_EQ(count_of(object), 3u);
    GRef<GObject> moved = std::move(added);
    EXPECT_FALSE(added);
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(count_of(object), 3u);
    auto copied = moved.copy();
    EXPECT_EQ(count_of(object), 4u);
    moved = std::move(copied);  // replaces one reference with another
    EXPECT_EQ(count_of(object), 3u);
  }
  EXPECT_EQ(count_of(object), 1u);
  g_object_unref(object);
}

TEST(GRef, AdoptSinksAFloatingReferenceAndReleaseGivesItUp) {
  auto* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  ASSERT_TRUE(g_object_is_floating(floating));
  // The floating reference is already counted as one. Sinking it clears the flag and leaves the
  // count at 1, where an ordinary ref would make it 2.
  auto owned = GRef<GObject>::adopt(floating);
  EXPECT_FALSE(g_object_is_floating(floating));
  EXPECT_EQ(count_of(floating), 1u);
  GObject* raw = owned.release();
  EXPECT_FALSE(owned);
  EXPECT_EQ(count_of(raw), 1u);
  g_object_unref(raw);

  // A floating GVariant built for a call is sunk too; a child read from a container is owned.
  auto pair = GRef<GVariant>::adopt(g_variant_new("(vs)", g_variant_new_uint32(1), "x"));
  EXPECT_FALSE(g_variant_is_floating(pair.get()));
  auto child = GRef<GVariant>::adopt(g_variant_get_child_value(pair.get(), 0));
  auto inner = GRef<GVariant>::adopt(g_variant_get_variant(child.get()));
  EXPECT_EQ(g_variant_get_uint32(inner.get()), 1u);
}

TEST(GUnique, OutFillsTheHolderAndFreesWhatItHeld) {
  GUnique<GError> error;
  GUnique<char> contents;
  // GLib needs the error location to be null on entry, so the second call below depends on out()
  // clearing the error left by this one.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/quizora", out(contents), nullptr, out(error)));
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(message_of(error)).find("nonexistent"), std::string::npos);
  EXPECT_TRUE(g_file_get_contents("/proc/self/stat", out(contents), nullptr, out(error)));
  EXPECT_FALSE(error);
  EXPECT_NE(contents.get(), nullptr);
  EXPECT_STREQ(message_of(error, "none"), "none");

  GUnique<char*> parts(g_strsplit("a,b", ",", -1));
  EXPECT_STREQ(parts.get()[1], "b");
  auto text = adopt_g(g_strdup("x"));
  EXPECT_STREQ(text.get(), "x");
}

TEST(SignalConnection, TheHandlerLivesAsLongAsTheConnectionOrTheInstance) {
  // A probe for the handler's lifetime: `alive` and `handler` hold two uses, and each live
  // connection adds a third through its copy of the lambda.
  auto alive = std::make_shared<int>(0);
  int calls = 0;
  auto handler = [alive, &calls](GObject*, GParamSpec*) { ++calls; };
  auto* object = G_OBJECT(g_object_new(G_TYPE_BINDING_GROUP, nullptr));  // has a property
  {
    auto connection = connect<void(GObject*, GParamSpec*)>(object, "notify", handler);
    EXPECT_TRUE(connection.connected());
    g_object_notify(object, "source");
    EXPECT_EQ(calls, 1);
    SignalConnection moved = std::move(connection);
    EXPECT_FALSE(connection.connected());
    g_object_notify(object, "source");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(alive.use_count(), 3);  // ours, `handler`'s, and the connection's
  }
  EXPECT_EQ(alive.use_count(), 2);  // disconnected with its holder
  g_object_notify(object, "source");
  EXPECT_EQ(calls, 2);

  // The instance finalised first: the holder learns it and has nothing left to disconnect.
  auto connection = connect<void(GObject*, GParamSpec*)>(object, "notify", handler);
  // This drops the last reference, so `object` dangles from here on and `connection` outlives its
  // instance until the test ends.
  g_object_unref(object);
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(alive.use_count(), 2);

  // Detached: kept until its instance goes.
  auto* other = G_OBJECT(g_object_new(G_TYPE_BINDING_GROUP, nullptr));
  // The connection is a temporary that dies with this statement; without detach() the handler
  // would be gone before the notify below.
  connect<void(GObject*, GParamSpec*)>(other, "notify", handler).detach();
  g_object_notify(other, "source");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(alive.use_count(), 3);
  g_object_unref(other);
  EXPECT_EQ(alive.use_count(), 2);
}

}  // namespace
}  // namespace quizora::platform
