// XDP programs on links: attach/detach requests and the link listing's XDP state.
#include "link/xdp.h"

#include <cstring>
#include <linux/bpf.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/bpf.h"
#include "link/link_cmd.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Carries the request under construction and the IFLA_XDP_FLAGS value from xdp_parse to the eBPF
// callback, which receives it only as an untyped context pointer.
struct xdp_req {
    nlmsghdr *n;
    uint32_t flags;
};

// The nest holds the program descriptor and, only when nonzero, the flags. A descriptor of -1 is
// what xdp_parse sends for "none"/"off", so the same request shape serves both attach and detach.
void xdp_attach(xdp_req *xdp, int fd) {
    rtattr *nest = addattr_nest(xdp->n, LINK_REQ_MAX, IFLA_XDP);
    addattr32(xdp->n, LINK_REQ_MAX, IFLA_XDP_FD, (uint32_t)fd);
    if (xdp->flags)
        addattr32(xdp->n, LINK_REQ_MAX, IFLA_XDP_FLAGS, xdp->flags);
    addattr_nest_end(xdp->n, nest);
}

// A missing program id attribute is read as 0, and no program info is printed for it. The caller
// has already checked that IFLA_XDP_ATTACHED exists.
void xdp_dump_json(rtattr *tb[]) {
    uint32_t prog_id = tb[IFLA_XDP_PROG_ID] ? rta_getattr_u32(tb[IFLA_XDP_PROG_ID]) : 0;
    open_json_object("xdp");
    print_uint(OUT_JSON, "mode", nullptr, rta_getattr_u8(tb[IFLA_XDP_ATTACHED]));
    if (prog_id)
        bpf_dump_prog_info(nullptr, prog_id);
    close_json_object();
}

} // namespace

// The descriptor stays open beyond this call so that it is still valid when the kernel handles the
// request. It is then added to the request that ctx points at.
void xdp_ebpf_cb(void *ctx, int fd, const char *) {
    znlink_hold_fd(fd);
    xdp_attach((xdp_req *)ctx, fd);
}

int xdp_parse(int *argc, char ***argv, nlmsghdr *n, bool generic, bool drv, bool offload) {
    xdp_req xdp{n, 0};
    // Without force, UPDATE_IF_NOEXIST makes the kernel refuse to replace a program that is
    // already attached. Each mode keyword adds its own mode bit on top of that.
    if (!force)
        xdp.flags |= XDP_FLAGS_UPDATE_IF_NOEXIST;
    if (generic)
        xdp.flags |= XDP_FLAGS_SKB_MODE;
    if (drv)
        xdp.flags |= XDP_FLAGS_DRV_MODE;
    if (offload)
        xdp.flags |= XDP_FLAGS_HW_MODE;

    // A detach is recognised only when "none" or "off" is the only word left. When more words
    // follow, the word goes to the program parser like any other.
    if (*argc == 1 && (strcmp(**argv, "none") == 0 || strcmp(**argv, "off") == 0)) {
        xdp_attach(&xdp, -1);
        return 0;
    }

    // bpf_parse_common reads the program words, loads the program and hands its descriptor to
    // xdp_ebpf_cb together with &xdp. Its advanced argc/argv are copied back so that the caller
    // resumes after the words it used.
    bpf_load_cfg cfg{nullptr, nullptr, *argc, *argv};
    if (bpf_parse_common(BPF_PROG_TYPE_XDP, &cfg, xdp_ebpf_cb, &xdp))
        return -1;
    *argc = cfg.argc;
    *argv = cfg.argv;
    return 0;
}

void xdp_dump(FILE *fp, const rtattr *xdp, bool link, bool details) {
    rtattr *tb[IFLA_XDP_MAX + 1];
    parse_rtattr_nested(tb, IFLA_XDP_MAX, (rtattr *)xdp);

    // Nothing is printed when the attribute is absent or the mode is XDP_ATTACHED_NONE.
    if (!tb[IFLA_XDP_ATTACHED])
        return;
    uint8_t mode = rta_getattr_u8(tb[IFLA_XDP_ATTACHED]);
    if (mode == XDP_ATTACHED_NONE)
        return;
    // In JSON the object comes only from the call made without details. The detail call returns
    // without output, so the object is not written twice.
    if (is_json_context()) {
        if (!details)
            xdp_dump_json(tb);
        return;
    }

    // On the detail line of a link listing the mode is not named. Otherwise the mode word is
    // printed, or "xdp[N]" for a mode value this code has no word for.
    if (details && link)
        print_string(OUT_TEXT, nullptr, "%s    prog/xdp", _SL_);
    else if (mode == XDP_ATTACHED_HW)
        print_string(OUT_TEXT, nullptr, "%s", "xdpoffload");
    else if (mode == XDP_ATTACHED_SKB)
        print_string(OUT_TEXT, nullptr, "%s", "xdpgeneric");
    else if (mode == XDP_ATTACHED_DRV)
        print_string(OUT_TEXT, nullptr, "%s", "xdp");
    else
        print_uint(OUT_TEXT, nullptr, "xdp[%u]", mode);

    uint32_t prog_id = tb[IFLA_XDP_PROG_ID] ? rta_getattr_u32(tb[IFLA_XDP_PROG_ID]) : 0;
    // In the short form "/id:N" is added only outside link listings. The trailing space separates
    // it from the next field.
    if (!details) {
        if (prog_id && !link)
            print_uint(OUT_TEXT, nullptr, "/id:%u", prog_id);
        print_string(OUT_TEXT, nullptr, "%s", " ");
        return;
    }
    // In the detail form the program info goes to fp after a space, and only when the kernel
    // reported an id.
    if (prog_id) {
        print_string(OUT_TEXT, nullptr, "%s", " ");
        bpf_dump_prog_info(fp, prog_id);
    }
}
