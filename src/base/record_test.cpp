#include "base/record.h"

#include <gtest/gtest.h>

namespace base {
namespace record_test {

struct Node {
  std::string id;
  int64_t size = 0;
  double scale = 0;
  bool hidden = false;
  std::string note;
  std::vector<std::string> tags;
  std::vector<Node> children;
};
constexpr auto RecordOf(const Node*) {
  return DeclareRecord<Node>("Node", Key("id", &Node::id), Key("size", &Node::size), Key("scale", &Node::scale),
                             Optional("hidden", &Node::hidden), Optional("note", &Node::note, "\"a\" | \"b\""),
                             Key("tags", &Node::tags), Optional("children", &Node::children));
}

struct Tree {
  std::string key;
  Node root;
  std::string when;
};
constexpr auto RecordOf(const Tree*) {
  return DeclareRecord<Tree>("Tree", Key("key", &Tree::key), Inline(&Tree::root), Key("when", &Tree::when));
}

struct Forest {
  Node first;
  std::vector<Tree> trees;
};
constexpr auto RecordOf(const Forest*) {
  return DeclareRecord<Forest>("Forest", Key("first", &Forest::first), Key("trees", &Forest::trees));
}

std::string Text(const OrderedJson& j) { return j.dump(); }

TEST(Record, WritesDeclaredKeysInOrderAndLeavesOutEmptyOptionalOnes) {
  Node leaf{"c", 0, 0, false, "", {}, {}};
  struct Case {
    std::string name;
    OrderedJson got;
    std::string want;
  } cases[] = {
      {"empty values", WriteRecord(Node{}), R"({"id":"","size":0,"scale":0.0,"tags":[]})"},
      {"every optional set", WriteRecord(Node{"n", 3, 0.5, true, "a", {"x", "y"}, {leaf}}),
       R"({"id":"n","size":3,"scale":0.5,"hidden":true,"note":"a","tags":["x","y"],)"
       R"("children":[{"id":"c","size":0,"scale":0.0,"tags":[]}]})"},
      {"inline record between keys", WriteRecord(Tree{"k", Node{"n", 1, 0, false, "", {}, {}}, "today"}),
       R"({"key":"k","id":"n","size":1,"scale":0.0,"tags":[],"when":"today"})"},
      {"nested record and list of records", WriteRecord(Forest{leaf, {Tree{"t", leaf, "w"}}}),
       R"({"first":{"id":"c","size":0,"scale":0.0,"tags":[]},)"
       R"("trees":[{"key":"t","id":"c","size":0,"scale":0.0,"tags":[],"when":"w"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.got), c.want) << c.name;
}

TEST(Record, TypeScriptInterfaces) {
  EXPECT_EQ(TypeScriptInterface<Node>(),
            "export interface Node {\n"
            "  id: string;\n"
            "  size: number;\n"
            "  scale: number;\n"
            "  hidden?: boolean;\n"
            "  note?: \"a\" | \"b\";\n"
            "  tags: string[];\n"
            "  children?: Node[];\n"
            "}\n");
  EXPECT_EQ(TypeScriptInterface<Tree>(),
            "export interface Tree extends Node {\n"
            "  key: string;\n"
            "  when: string;\n"
            "}\n");
  EXPECT_EQ(TypeScriptInterface<Forest>(),
            "export interface Forest {\n"
            "  first: Node;\n"
            "  trees: Tree[];\n"
            "}\n");
}

TEST(Record, ReadsWhatItWrites) {
  Forest f{Node{"a", 2, 1.5, true, "b", {"t"}, {Node{"c", 1, 0, false, "", {}, {}}}},
           {Tree{"k", Node{"n", 4, 0, false, "", {"u", "v"}, {}}, "w"}}};
  const std::string text = Text(WriteRecord(f));
  Decoder d;
  Json doc = Json::parse(text);
  Forest back = ReadRecord<Forest>(d.Root(doc, "forest"));
  ASSERT_TRUE(d.Err()) << d.Err().error().Text();
  EXPECT_EQ(Text(WriteRecord(back)), text);
}

TEST(Record, ReadingAMemberOfAnotherTypeFails) {
  struct Case {
    std::string doc;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"(null)", true},
      {R"({"first":{"size":"big"}})", false},
      {R"({"trees":[{"key":7}]})", false},
      {R"({"trees":{"key":"k"}})", false},
  };
  for (const auto& c : cases) {
    Decoder d;
    Json doc = Json::parse(c.doc);
    ReadRecord<Forest>(d.Root(doc, "forest"));
    EXPECT_EQ(static_cast<bool>(d.Err()), c.ok) << c.doc;
  }
}

}  // namespace record_test
}  // namespace base
