// Attribute encoders and decoders: bounds, layouts, nests, and parsers over
// well-formed and malformed areas.
#include "netlink/attr.h"
#include "support/nlmsg.h"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Holds a header and a large zeroed buffer, so encoders can append up to sizeof(request) bytes.
// The 80000 bytes are more than a 16-bit length field can describe, which lets a nest grow past
// 65535.
struct request {
    nlmsghdr n;
    char buf[80000];
};

class Attr : public ::testing::Test {
protected:
    // The loops below call SetUp again for every case. Each call gets a fresh zeroed buffer and a
    // cleared overflow flag, so one case's bytes or failure cannot leak into the next.
    void SetUp() override {
        nl_request_overflow = false;
        req = std::make_unique<request>();
        memset(req.get(), 0, sizeof(request));
    }
    // A message holding only its header plus `extra` bytes of fixed payload.
    nlmsghdr *msg(uint32_t len = sizeof(nlmsghdr)) {
        // len is the whole message length, header included. The default is 16, a bare header. With
        // 18 the aligned end is 20, so the next attribute must skip two bytes of padding.
        req->n.nlmsg_len = len;
        return &req->n;
    }
    rtattr *tail() { return NLMSG_TAIL(&req->n); }
    std::unique_ptr<request> req;
};

// rta_len is the expected length field: 4 bytes of header plus the unpadded payload. added is the
// growth of nlmsg_len, rounded up to 4. For addattr8, rta_len is 5 and added is 8.
struct encoder_case {
    const char *name;
    std::function<int(nlmsghdr *, int)> add;
    unsigned short rta_len;
    int added;
    std::string value; // the bytes expected right after the attribute header
};

std::string bytes_of(const void *p, size_t n) {
    return std::string((const char *)p, n);
}

const std::vector<encoder_case> &encoder_cases() {
    // These values are static so the captureless lambdas can use them. bytes_of takes their bytes
    // in host order, so each encoder is expected to copy the value as it sits in memory.
    static const uint16_t v16 = 0x1234;
    static const uint32_t v32 = 0xdeadbeef;
    static const uint64_t v64 = 0x0102030405060708ull;
    static const std::vector<encoder_case> cases = {
        {"addattr", [](nlmsghdr *n, int b) { return addattr(n, b, 7); }, 4, 4, ""},
        {"addattr8", [](nlmsghdr *n, int b) { return addattr8(n, b, 7, 0xab); }, 5, 8, "\xab"},
        {"addattr16", [](nlmsghdr *n, int b) { return addattr16(n, b, 7, v16); }, 6, 8,
         bytes_of(&v16, 2)},
        {"addattr32", [](nlmsghdr *n, int b) { return addattr32(n, b, 7, v32); }, 8, 8,
         bytes_of(&v32, 4)},
        {"addattr64", [](nlmsghdr *n, int b) { return addattr64(n, b, 7, v64); }, 12, 12,
         bytes_of(&v64, 8)},
        {"addattr_l empty", [](nlmsghdr *n, int b) { return addattr_l(n, b, 7, nullptr, 0); }, 4, 4,
         ""},
        {"addattr_l 3", [](nlmsghdr *n, int b) { return addattr_l(n, b, 7, "xyz", 3); }, 7, 8,
         "xyz"},
        {"addattrstrz eth0", [](nlmsghdr *n, int b) { return addattrstrz(n, b, 7, "eth0"); }, 9, 12,
         std::string("eth0\0", 5)},
        {"addattrstrz empty", [](nlmsghdr *n, int b) { return addattrstrz(n, b, 7, ""); }, 5, 8,
         std::string("\0", 1)},
    };
    return cases;
}

} // namespace

// Each case starts at offset 20 of an 18-byte message, and its bound equals the aligned end. For
// addattr32 that bound is 28, so the attribute fills the message exactly.
TEST_F(Attr, EncodersFitExactlyAtTheBound) {
    for (const auto &c : encoder_cases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        nlmsghdr *n = msg(18); // aligned end is 20
        int bound = 20 + c.added;
        CaptureStderr();
        // ASSERT_EQ inside the loop ends the whole test on failure, not just this case.
        ASSERT_EQ(c.add(n, bound), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        // nlmsg_len counts the padding too. For addattrstrz "eth0", rta_len is 9 but the message
        // grows by 12.
        EXPECT_EQ(n->nlmsg_len, (uint32_t)bound);
        auto *rta = (rtattr *)((char *)n + 20);
        EXPECT_EQ(rta->rta_len, c.rta_len);
        EXPECT_EQ(rta->rta_type, 7);
        // Only the payload is compared. The padding bytes after it are not checked.
        EXPECT_EQ(bytes_of(RTA_DATA(rta), c.value.size()), c.value);
        EXPECT_FALSE(nl_request_overflow);
    }
}

// The bound is one byte short, for example 27 for addattr8. Every encoder reports under the name
// addattr_l. The message stays at 18, not even rounded up to 20. Offset 20 stays zero, which shows
// nothing was written before the refusal.
TEST_F(Attr, EncodersRefuseOneByteBelowTheBound) {
    for (const auto &c : encoder_cases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        nlmsghdr *n = msg(18);
        int bound = 20 + c.added - 1;
        CaptureStderr();
        EXPECT_EQ(c.add(n, bound), -1);
        EXPECT_EQ(GetCapturedStderr(),
                  "addattr_l ERROR: message exceeded bound of " + std::to_string(bound) + "\n");
        EXPECT_EQ(n->nlmsg_len, 18u);
        EXPECT_EQ(((rtattr *)((char *)n + 20))->rta_len, 0);
        EXPECT_TRUE(nl_request_overflow);
    }
}

// Each attribute pads to 8 bytes. addattr8 takes 5, "lo" with its NUL takes 4+3=7, and the u32
// takes 8. That gives 16+24 bytes in all, parsed back into tb[0..3].
TEST_F(Attr, AttributesFollowEachOtherAligned) {
    nlmsghdr *n = msg();
    ASSERT_EQ(addattr8(n, 1024, 1, 9), 0);
    ASSERT_EQ(addattrstrz(n, 1024, 2, "lo"), 0);
    ASSERT_EQ(addattr32(n, 1024, 3, 77), 0);
    EXPECT_EQ(n->nlmsg_len, 16u + 8 + 8 + 8);
    rtattr *tb[4];
    parse_rtattr(tb, 3, (rtattr *)((char *)n + 16), n->nlmsg_len - 16);
    ASSERT_TRUE(tb[1] && tb[2] && tb[3]);
    EXPECT_EQ(rta_getattr_u8(tb[1]), 9);
    EXPECT_STREQ(rta_getattr_str(tb[2]), "lo");
    EXPECT_EQ(rta_getattr_u32(tb[3]), 77u);
}

// 65532 payload bytes plus the 4-byte header make 65536, which does not fit in rta_len. The call
// is refused even though the bound, sizeof(request), has room, and the message still quotes that
// bound. One byte less gives 65535, the largest length that fits.
TEST_F(Attr, AttributeLongerThanItsLengthFieldIsRefused) {
    nlmsghdr *n = msg();
    static char big[65532];
    CaptureStderr();
    EXPECT_EQ(addattr_l(n, sizeof(request), 1, big, sizeof(big)), -1);
    EXPECT_EQ(GetCapturedStderr(), "addattr_l ERROR: message exceeded bound of " +
                                       std::to_string(sizeof(request)) + "\n");
    EXPECT_EQ(n->nlmsg_len, 16u);
    EXPECT_TRUE(nl_request_overflow);
    EXPECT_EQ(addattr_l(n, sizeof(request), 1, big, sizeof(big) - 1), 0);
    EXPECT_EQ(((rtattr *)((char *)n + 16))->rta_len, 65535);
}

// The bytes are filled with 0xff first, so the three zero bytes after "abcde" must come from
// addraw_l. addraw_l writes no header. It starts at the aligned end 20 and pads to 28.
TEST_F(Attr, AddrawZeroFillsToTheNextBoundary) {
    nlmsghdr *n = msg(18);
    memset((char *)n + 18, 0xff, 16);
    ASSERT_EQ(addraw_l(n, 28, "abcde", 5), 0);
    EXPECT_EQ(n->nlmsg_len, 28u);
    EXPECT_EQ(bytes_of((char *)n + 20, 8), std::string("abcde\0\0\0", 8));

    // From 28 the same five bytes need 8, which ends at 36 and passes the bound 35. The length
    // stays at 28.
    CaptureStderr();
    EXPECT_EQ(addraw_l(n, 35, "abcde", 5), -1);
    EXPECT_EQ(GetCapturedStderr(), "addraw_l ERROR: message exceeded bound of 35\n");
    EXPECT_EQ(n->nlmsg_len, 28u);
    EXPECT_TRUE(nl_request_overflow);
}

// The nest header goes at the aligned offset 20, and nlmsg_len becomes 24. "veth" with its NUL is
// 9 bytes, padded to 12. The u16 is 6, padded to 8. addattr_nest_end returns the new nlmsg_len,
// 44, and sets the nest length to 44-20=24.
TEST_F(Attr, NestCoversWhatWasAddedInside) {
    nlmsghdr *n = msg(18);
    rtattr *nest = addattr_nest(n, 1024, IFLA_LINKINFO);
    ASSERT_EQ((char *)nest, (char *)n + 20);
    EXPECT_EQ(n->nlmsg_len, 24u);
    ASSERT_EQ(addattrstrz(n, 1024, IFLA_INFO_KIND, "veth"), 0);
    ASSERT_EQ(addattr16(n, 1024, IFLA_INFO_DATA, 3), 0);
    EXPECT_EQ(addattr_nest_end(n, nest), 24 + 12 + 8);
    EXPECT_EQ(nest->rta_len, 4 + 12 + 8);

    rtattr *tb[IFLA_INFO_MAX + 1];
    parse_rtattr_nested(tb, IFLA_INFO_MAX, nest);
    EXPECT_EQ(rta_getattr_sv(tb[IFLA_INFO_KIND]), "veth");
    EXPECT_EQ(rta_getattr_u16(tb[IFLA_INFO_DATA]), 3);
}

// The 4-byte nest header would end at 24, past 23, so it is refused with the addattr_l text.
// Closing the null nest also fails, and the message stays unchanged.
TEST_F(Attr, NestThatDoesNotFitCannotBeClosed) {
    nlmsghdr *n = msg(18);
    CaptureStderr();
    rtattr *nest = addattr_nest(n, 23, IFLA_LINKINFO);
    EXPECT_EQ(GetCapturedStderr(), "addattr_l ERROR: message exceeded bound of 23\n");
    EXPECT_EQ(nest, nullptr);
    EXPECT_TRUE(nl_request_overflow);
    EXPECT_EQ(addattr_nest_end(n, nest), -1);
    EXPECT_EQ(n->nlmsg_len, 18u);
    EXPECT_EQ(((rtattr *)((char *)n + 20))->rta_len, 0);
}

// The nest is 4 bytes, plus 40004, plus 30004, for 70012 in total. The message itself, 16+70012
// bytes, stays within the 80016-byte bound. Only the 16-bit nest length cannot hold it, so closing
// the nest fails and sets the overflow flag.
TEST_F(Attr, NestLongerThanItsLengthFieldIsRefused) {
    nlmsghdr *n = msg();
    rtattr *nest = addattr_nest(n, sizeof(request), 1);
    static char big[40000];
    ASSERT_EQ(addattr_l(n, sizeof(request), 2, big, 40000), 0);
    ASSERT_EQ(addattr_l(n, sizeof(request), 2, big, 30000), 0);
    CaptureStderr();
    EXPECT_EQ(addattr_nest_end(n, nest), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "addattr_nest_end ERROR: nest of 70012 bytes is longer than 65535\n");
    EXPECT_TRUE(nl_request_overflow);
}

// Sub-attributes appended to an attribute being assembled in its own buffer.
struct parent_buf {
    // alignas(4) keeps the rtattr cast aligned, and the zero fill makes any untouched byte read as
    // zero.
    alignas(4) char bytes[256] = {};
    rtattr *rta() {
        auto *r = (rtattr *)bytes;
        return r;
    }
    // The parent starts as a bare 4-byte header with the given type, and sub-attributes are
    // appended after it.
    parent_buf(unsigned short type) {
        rta()->rta_type = type;
        rta()->rta_len = RTA_LENGTH(0);
    }
};

// Each rta_ encoder appends at the parent's aligned end and grows the parent's rta_len by the
// padded size: 8, 8, 8, 12 and 8, for 48 in total. The sub-attributes keep their unpadded lengths
// 5, 6, 8, 12 and 7.
TEST_F(Attr, RtaEncodersAppendAtTheParentsAlignedEnd) {
    parent_buf p(RTA_MULTIPATH);
    rtattr *parent = p.rta();
    ASSERT_EQ(rta_addattr8(parent, 256, 1, 0x11), 0);
    EXPECT_EQ(parent->rta_len, 4 + 8);
    ASSERT_EQ(rta_addattr16(parent, 256, 2, 0x2222), 0);
    ASSERT_EQ(rta_addattr32(parent, 256, 3, 0x33333333), 0);
    ASSERT_EQ(rta_addattr64(parent, 256, 4, 0x4444444444444444ull), 0);
    ASSERT_EQ(rta_addattr_l(parent, 256, 5, "abc", 3), 0);
    EXPECT_EQ(parent->rta_len, 4 + 8 + 8 + 8 + 12 + 8);

    rtattr *tb[6];
    parse_rtattr_nested(tb, 5, parent);
    ASSERT_TRUE(tb[1] && tb[2] && tb[3] && tb[4] && tb[5]);
    EXPECT_EQ(tb[1]->rta_len, 5);
    EXPECT_EQ(tb[2]->rta_len, 6);
    EXPECT_EQ(tb[3]->rta_len, 8);
    EXPECT_EQ(tb[4]->rta_len, 12);
    EXPECT_EQ(tb[5]->rta_len, 7);
    EXPECT_EQ(rta_getattr_u8(tb[1]), 0x11);
    EXPECT_EQ(rta_getattr_u16(tb[2]), 0x2222);
    EXPECT_EQ(rta_getattr_u32(tb[3]), 0x33333333u);
    EXPECT_EQ(rta_getattr_u64(tb[4]), 0x4444444444444444ull);
    EXPECT_EQ(bytes_of(RTA_DATA(tb[5]), 3), "abc");
}

// who is the function name the error text uses. Only rta_addattr32 reports under its own name; the
// others report as rta_addattr_l.
TEST_F(Attr, RtaEncodersBoundsAndTheirMessages) {
    struct rta_case {
        const char *name;
        std::function<int(rtattr *, int)> add;
        int added;
        const char *who;
    };
    const rta_case cases[] = {
        {"rta_addattr8", [](rtattr *r, int b) { return rta_addattr8(r, b, 1, 1); }, 8,
         "rta_addattr_l"},
        {"rta_addattr16", [](rtattr *r, int b) { return rta_addattr16(r, b, 1, 1); }, 8,
         "rta_addattr_l"},
        {"rta_addattr32", [](rtattr *r, int b) { return rta_addattr32(r, b, 1, 1); }, 8,
         "rta_addattr32"},
        {"rta_addattr64", [](rtattr *r, int b) { return rta_addattr64(r, b, 1, 1); }, 12,
         "rta_addattr_l"},
        {"rta_addattr_l", [](rtattr *r, int b) { return rta_addattr_l(r, b, 1, "x", 1); }, 8,
         "rta_addattr_l"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        parent_buf p(1);
        rtattr *parent = p.rta();
        // A length of 6 forces the appended attribute to start at the aligned offset 8. A refused
        // call must leave the 6 as it is.
        parent->rta_len = 6; // aligned end is 8
        // SetUp ran once for the whole test, so the flag is cleared by hand for each case.
        nl_request_overflow = false;
        CaptureStderr();
        // One byte short, for example a bound of 19 for rta_addattr64, is refused. The exact bound
        // of 20 then succeeds, and rta_len becomes 20 because it counts the parent's padding.
        EXPECT_EQ(c.add(parent, 8 + c.added - 1), -1);
        EXPECT_EQ(GetCapturedStderr(), std::string(c.who) + ": Error! max allowed bound " +
                                           std::to_string(8 + c.added - 1) + " exceeded\n");
        EXPECT_EQ(parent->rta_len, 6);
        EXPECT_TRUE(nl_request_overflow);
        nl_request_overflow = false;
        EXPECT_EQ(c.add(parent, 8 + c.added), 0);
        EXPECT_EQ(parent->rta_len, 8 + c.added);
        EXPECT_FALSE(nl_request_overflow);
    }
}

TEST_F(Attr, RtaNestAndItsFailure) {
    parent_buf p(RTA_ENCAP);
    rtattr *parent = p.rta();
    // The nest header lands at 4, making the parent 8. The u32 then makes it 16. rta_nest_end
    // returns the parent length, 16, and gives the nest 16-4=12.
    rtattr *nest = rta_nest(parent, 256, 7);
    ASSERT_NE(nest, nullptr);
    ASSERT_EQ(rta_addattr32(parent, 256, 1, 5), 0);
    EXPECT_EQ(rta_nest_end(parent, nest), 4 + 4 + 8);
    EXPECT_EQ(nest->rta_len, 12);
    EXPECT_EQ(rta_getattr_u32(parse_rtattr_one(1, (rtattr *)RTA_DATA(nest), 8)), 5u);

    CaptureStderr();
    // A second nest header would end at 20, past the bound 19. The parent keeps its length of 16.
    rtattr *none = rta_nest(parent, 19, 8);
    EXPECT_EQ(GetCapturedStderr(), "rta_addattr_l: Error! max allowed bound 19 exceeded\n");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rta_nest_end(parent, none), -1);
    EXPECT_EQ(parent->rta_len, 16);
    EXPECT_TRUE(nl_request_overflow);
}

// The types are 2, 9, 2 and 0, with a maximum of 3. Type 9 is dropped without a message. The
// second 2 does not replace the first. Type 0 lands in tb[0].
TEST_F(Attr, ParseKeepsTheFirstOfDuplicatesAndIgnoresHigherTypes) {
    rta_area a;
    a.attr_u32(2, 111).attr_u32(9, 999).attr_u32(2, 222).attr_u32(0, 5);
    rtattr *tb[4];
    // Every entry starts non-null, so a null entry afterwards proves the parser wrote it.
    for (auto &t : tb)
        t = (rtattr *)&tb; // parse clears every entry
    CaptureStderr();
    EXPECT_EQ(parse_rtattr(tb, 3, a.first(), a.len()), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rta_getattr_u32(tb[2]), 111u);
    EXPECT_EQ(rta_getattr_u32(tb[0]), 5u);
    EXPECT_EQ(tb[1], nullptr);
    EXPECT_EQ(tb[3], nullptr);
}

// NLA_F_NESTED is a high bit of the type, so 3 with that bit set is above the maximum and plain
// parsing drops it. When parse_rtattr_flags is given that bit as the mask, it reads the type
// without the bit, and the attribute lands in tb[3].
TEST_F(Attr, FlagMaskLandsFlaggedTypesInTheirPlainEntry) {
    rta_area a;
    a.attr_u32(NLA_F_NESTED | 3, 33).attr_u32(1, 11);
    rtattr *tb[4];
    parse_rtattr(tb, 3, a.first(), a.len());
    EXPECT_EQ(tb[3], nullptr); // the flag bit makes the type too high
    EXPECT_EQ(rta_getattr_u32(tb[1]), 11u);
    parse_rtattr_flags(tb, 3, a.first(), a.len(), NLA_F_NESTED);
    EXPECT_EQ(rta_getattr_u32(tb[3]), 33u);
    EXPECT_EQ(rta_getattr_u32(tb[1]), 11u);
}

// Each tail follows one good 8-byte attribute. The deficit printed is the number of bytes left at
// the bad spot. When a single byte is left, the length field itself is incomplete and the text
// shows 0. The good attribute is kept, and parse_rtattr still returns 0.
TEST_F(Attr, MalformedAreasReportTheDeficitAndKeepWhatCameBefore) {
    struct deficit_case {
        const char *name;
        std::string tail; // bytes after one good attribute
        const char *message;
    };
    const unsigned short over[2] = {12, 4}; // claims 12 bytes, only 8 remain
    const unsigned short under[2] = {3, 4}; // shorter than its own header
    const deficit_case cases[] = {
        {"claims more than remains", bytes_of(over, 4) + "abcd", "!!!Deficit 8, rta_len=12\n"},
        {"shorter than a header", bytes_of(under, 4), "!!!Deficit 4, rta_len=3\n"},
        {"three stray bytes", std::string("\x07\x00\x01", 3), "!!!Deficit 3, rta_len=7\n"},
        {"one stray byte", std::string("\x07", 1), "!!!Deficit 1, rta_len=0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rta_area a;
        a.attr_u32(1, 42).raw(c.tail.data(), c.tail.size());
        rtattr *tb[3];
        CaptureStderr();
        EXPECT_EQ(parse_rtattr(tb, 2, a.first(), a.len()), 0);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(rta_getattr_u32(tb[1]), 42u);
        EXPECT_EQ(tb[2], nullptr);

        // parse_rtattr_one(2) walks into the bad bytes and prints the same text.
        // parse_rtattr_one(1) stops at its match, before those bytes, and stays quiet.
        CaptureStderr();
        EXPECT_EQ(parse_rtattr_one(2, a.first(), a.len()), nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        CaptureStderr();
        EXPECT_EQ(parse_rtattr_one(1, a.first(), a.len()), a.first());
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

// The area is 8+5=13 bytes. A final attribute whose padding is missing still parses without a
// deficit.
TEST_F(Attr, LastAttributeWithoutItsPaddingIsNoDeficit) {
    rta_area a;
    a.attr_u32(1, 7).attr(2, "\x05", 1); // the area ends right after the byte
    ASSERT_EQ(a.len(), 13);
    rtattr *tb[3];
    CaptureStderr();
    parse_rtattr(tb, 2, a.first(), a.len());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rta_getattr_u8(tb[2]), 5);
}

// With a length of 0, the attribute lying in the buffer is not looked at, and nothing is printed.
TEST_F(Attr, ParseRtattrOneOnAnEmptyAreaIsQuiet) {
    rta_area a;
    a.attr_u32(1, 1);
    CaptureStderr();
    EXPECT_EQ(parse_rtattr_one(1, a.first(), 0), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
    rtattr *tb[2];
    CaptureStderr();
    parse_rtattr(tb, 1, a.first(), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(tb[1], nullptr);
}

// tb[1] has 2 payload bytes, tb[2] has 4 and tb[3] has none. A reader wider than the payload
// returns 0 instead of reading past the attribute.
TEST_F(Attr, ReadersGiveZeroOnShortPayloads) {
    rta_area a;
    const uint8_t two[2] = {0x34, 0x12};
    const uint8_t four[4] = {0x0a, 0x00, 0x00, 0x01};
    a.attr(1, two, 2).attr(2, four, 4).attr(3);
    rtattr *tb[4];
    parse_rtattr(tb, 3, a.first(), a.len());

    EXPECT_EQ(rta_getattr_u8(tb[1]), 0x34);
    EXPECT_EQ(rta_getattr_u16(tb[1]), 0x1234);
    // be16 reads the same two bytes in network order: 0x34 then 0x12 gives 0x3412.
    EXPECT_EQ(rta_getattr_be16(tb[1]), 0x3412);
    EXPECT_EQ(rta_getattr_u32(tb[1]), 0u);
    EXPECT_EQ(rta_getattr_s32(tb[1]), 0);
    EXPECT_EQ(rta_getattr_be32(tb[1]), 0u);

    EXPECT_EQ(rta_getattr_be32(tb[2]), 0x0a000001u);
    // u32 reads the bytes in host order, which equals ntohl of the network-order value on either
    // byte order.
    EXPECT_EQ(rta_getattr_u32(tb[2]), ntohl(0x0a000001u));
    EXPECT_EQ(rta_getattr_u64(tb[2]), 0u);

    EXPECT_EQ(rta_getattr_u8(tb[3]), 0);
    EXPECT_EQ(rta_getattr_sv(tb[3]), "");
    EXPECT_STREQ(rta_getattr_str(tb[3]), "");

    // A null attribute reads as 0.
    EXPECT_EQ(rta_getattr_u32(nullptr), 0u);
}

// tb[1] has no terminator, and the next header follows right after it. tb[2] holds a NUL and then
// junk. tb[3] is terminated and followed by padding.
TEST_F(Attr, TextIsBoundedByItsAttribute) {
    rta_area a;
    a.attr(1, "eth0", 4)             // no terminator, followed by the next header
        .attr(2, "lo\0junk", 7)      // terminator inside
        .attr(3, "abcd\0\0\0\0", 8); // terminated, padded
    rtattr *tb[4];
    parse_rtattr(tb, 3, a.first(), a.len());

    EXPECT_EQ(rta_getattr_sv(tb[1]), "eth0");
    const char *s = rta_getattr_str(tb[1]);
    EXPECT_STREQ(s, "eth0");
    // Because the payload of tb[1] is not terminated, rta_getattr_str returns a terminated copy
    // rather than the payload itself.
    EXPECT_NE(s, (const char *)RTA_DATA(tb[1])); // a terminated copy
    EXPECT_EQ(rta_getattr_sv(tb[2]), "lo");
    // With a NUL inside the payload, the payload pointer itself is returned, and the view stops at
    // that NUL.
    EXPECT_EQ(rta_getattr_str(tb[2]), (const char *)RTA_DATA(tb[2]));
    EXPECT_EQ(rta_getattr_sv(tb[3]), "abcd");
}
