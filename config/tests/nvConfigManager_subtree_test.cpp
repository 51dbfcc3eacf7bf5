// The subtree read against the single-node reads, on SQLite and MariaDB.
#include "nvConfigManager_testing.h"

using namespace nv;
using namespace cfgtest;

namespace {

class SubtreeTest : public BackendTest {
protected:
    std::unique_ptr<TnvConfigManager> tree() {
        auto t = std::make_unique<TnvConfigManager>(false, cs(), u"nv_configuration");
        t->CacheEnabled = false;
        return t;
    }
};

// Compares the subtree below Key with GetChildNodes and GetNodeProperties, node by node.
void expect_same_as_single_reads(TnvConfigManager &t, const TConfigSubtree &tree,
                                 const TConfigSubtreeNode &node) {
    TConfigNodes children;
    ASSERT_TRUE(t.GetChildNodes(node.Node.Key, children, false));
    ASSERT_EQ(children.size(), node.Children.size()) << StringToUtf8(node.Node.Key);
    TProperties props;
    ASSERT_TRUE(t.GetNodeProperties(node.Node.Key, props, true, false, false, String(),
                                    AnsiString(), false, true, false));
    ASSERT_EQ(names_of(props), names_of(node.Properties)) << StringToUtf8(node.Node.Key);
    for (size_t i = 0; i < props.size(); ++i) {
        EXPECT_EQ(props[i].DataType, node.Properties[i].DataType);
        EXPECT_EQ(props[i].Path, node.Properties[i].Path);
        EXPECT_EQ(TnvTypes::GetVarType(props[i].Value),
                  TnvTypes::GetVarType(node.Properties[i].Value));
        EXPECT_EQ(TnvTypes::VarToStr(props[i].Value), TnvTypes::VarToStr(node.Properties[i].Value));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const TConfigSubtreeNode &child = tree.Nodes[node.Children[i]];
        EXPECT_EQ(children[i].Name, child.Node.Name);
        EXPECT_EQ(children[i].Key, child.Node.Key);
        EXPECT_EQ(children[i].Id, child.Node.Id);
        expect_same_as_single_reads(t, tree, child);
    }
}

} // namespace

TEST_P(SubtreeTest, DeliversWhatTheSingleNodeReadsDeliver) {
    auto t = tree();
    ASSERT_TRUE(t->SetConfigValue(u"/a/b", u"Zeta", Variant(String(u"z"))));
    ASSERT_TRUE(t->SetConfigValue(u"/a/b", u"alpha", Variant(int32_t{7})));
    ASSERT_TRUE(t->SetConfigValue(u"/a/b", u"Mid", Variant(true)));
    ASSERT_TRUE(t->SetConfigValue(u"/a/b/c/d", u"deep", Variant(1.5)));
    ASSERT_TRUE(t->SetConfigValue(u"/a/B2", u"x", Variant(String(u"\u00E4\u20AC"))));
    ASSERT_TRUE(t->SetConfigValue(u"/a/b/z%2Fslash", u"y", Variant(String(u"1"))));
    ASSERT_TRUE(t->SetConfigValue(u"/a", u"top", Variant(String(u"t"))));
    ASSERT_TRUE(t->SetConfigValue(u"/other", u"top", Variant(String(u"not below"))));
    TConfigSubtree tree;
    ASSERT_TRUE(t->GetConfigSubtree(u"/a", tree));
    ASSERT_TRUE(tree.Exists);
    EXPECT_EQ(tree.Nodes.size(), 6u); // a, b, B2, c, d, z/slash
    expect_same_as_single_reads(*t, tree, tree.Nodes.front());
    const TConfigSubtreeNode *d = tree.Find(u"/a/b/c/d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Node.RelKey, u"b/c/d");
    EXPECT_EQ(d->Properties.at(0).Name, u"deep");
    EXPECT_EQ(tree.Child(tree.Nodes.front(), u"b")->Children.size(), 2u);
}

TEST_P(SubtreeTest, ValuesOnlyReadDeliversTheSameValuesWithoutChangeColumnsAndPaths) {
    auto t = tree();
    t->TrackChanges = true;
    ASSERT_TRUE(t->SetConfigValue(u"/v/b", u"Zeta", Variant(String(u"z"))));
    ASSERT_TRUE(t->SetConfigValue(u"/v/b", u"x1", Variant(int32_t{7})));
    ASSERT_TRUE(t->SetConfigValue(u"/v", u"12", Variant(String(u"number name"))));
    TConfigSubtree full, light;
    ASSERT_TRUE(t->GetConfigSubtree(u"/v", full));
    ASSERT_TRUE(t->GetConfigSubtree(u"/v", light, true));
    ASSERT_EQ(full.Nodes.size(), light.Nodes.size());
    for (size_t n = 0; n < full.Nodes.size(); ++n) {
        const TProperties &a = full.Nodes[n].Properties, &b = light.Nodes[n].Properties;
        EXPECT_EQ(full.Nodes[n].Node.Key, light.Nodes[n].Node.Key);
        ASSERT_EQ(names_of(a), names_of(b));
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].Id, b[i].Id);
            EXPECT_EQ(a[i].SORTL, b[i].SORTL);
            EXPECT_EQ(a[i].SORTLN, b[i].SORTLN);
            EXPECT_EQ(a[i].DataType, b[i].DataType);
            EXPECT_EQ(TnvTypes::VarToStr(a[i].Value), TnvTypes::VarToStr(b[i].Value));
            EXPECT_FALSE(a[i].Path.empty());
            EXPECT_TRUE(b[i].Path.empty());
            EXPECT_TRUE(b[i].User.empty());
            EXPECT_EQ(b[i].Changed, 0);
        }
    }
    EXPECT_EQ(light.Nodes[0].Properties.at(0).SORTLN, 12u);
}

TEST_P(SubtreeTest, ValueTreeHoldsTheNodesNamesAndValuesOfTheFullRead) {
    auto t = tree();
    // Property rows of b come before b's own row (the rows are read ordered by name).
    ASSERT_TRUE(t->SetConfigValue(u"/w/b", u"Zeta", Variant(String(u"z"))));
    ASSERT_TRUE(t->SetConfigValue(u"/w/b", u"Alpha", Variant(int32_t{7})));
    ASSERT_TRUE(t->SetConfigValue(u"/w/b", u"Mid", Variant(true)));
    ASSERT_TRUE(t->SetConfigValue(u"/w/b/c", u"Text", Variant(String(u"\u00E4 wide \u20AC"))));
    ASSERT_TRUE(t->SetConfigValue(u"/w/b/c", u"Empty", Variant(String())));
    ASSERT_TRUE(t->SetConfigValue(u"/w/A", u"Real", Variant(1.5)));
    ASSERT_TRUE(t->SetConfigValue(u"/w", u"Top", Variant(String(u"t"))));
    TConfigSubtree full;
    TConfigValueTree values;
    ASSERT_TRUE(t->GetConfigSubtree(u"/w", full, true));
    ASSERT_TRUE(t->GetConfigValueTree(u"/w", values));
    ASSERT_TRUE(values.Exists);
    ASSERT_EQ(values.Nodes.size(), full.Nodes.size());
    EXPECT_EQ(values.Nodes.size(), 4u); // w, A, b, c
    for (size_t n = 0; n < full.Nodes.size(); ++n) {
        const TConfigSubtreeNode &a = full.Nodes[n];
        const TConfigValueNode &b = values.Nodes[n];
        EXPECT_EQ(a.Node.Id, b.Node.Id);
        EXPECT_EQ(a.Node.Name, b.Node.Name);
        EXPECT_EQ(a.Node.Key, b.Node.Key);
        EXPECT_EQ(a.Node.RelKey, b.Node.RelKey);
        EXPECT_EQ(a.Children, b.Children);
        ASSERT_EQ(a.Properties.size(), b.Properties.size()) << StringToUtf8(a.Node.Key);
        for (size_t i = 0; i < a.Properties.size(); ++i) {
            EXPECT_EQ(a.Properties[i].Name, b.Properties[i].Name);
            EXPECT_EQ(TnvTypes::GetVarType(a.Properties[i].Value),
                      TnvTypes::GetVarType(b.Properties[i].Value));
            EXPECT_EQ(TnvTypes::VarToStr(a.Properties[i].Value),
                      TnvTypes::VarToStr(b.Properties[i].Value));
        }
    }
    const TConfigValueNode *c = values.Find(u"/w/b/c");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Properties.size(), 2u);
    EXPECT_EQ(TnvTypes::VarToStr(c->Properties[1].Value), u"\u00E4 wide \u20AC");
    EXPECT_EQ(values.Child(values.Nodes.front(), u"b")->Children.size(), 1u);
    TConfigValueTree missing;
    ASSERT_TRUE(t->GetConfigValueTree(u"/w/none", missing));
    EXPECT_FALSE(missing.Exists);
}

TEST_P(SubtreeTest, MissingRootReadsEmptyAndCreatesNothing) {
    auto t = tree();
    TConfigSubtree tree;
    ASSERT_TRUE(t->GetConfigSubtree(u"/no/such/node", tree));
    EXPECT_FALSE(tree.Exists);
    EXPECT_TRUE(tree.Nodes.empty());
    EXPECT_EQ(rows("1 = 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, SubtreeTest,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
