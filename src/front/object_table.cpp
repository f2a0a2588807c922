#include "front/batch.h"

// Object handlers are declared here rather than through their headers: the front end
// sits below the objects and must not include them.
int do_znaddr(int, char **);
int do_znlink(int, char **);
int do_help(int, char **);

// Order decides abbreviations: the first keyword the word is a prefix of wins.
const object_entry object_table[] = {
    {"address", do_znaddr},
    {"link", do_znlink},
    {"help", do_help},
    {nullptr, nullptr},
};

const object_entry *find_object_in(const object_entry *table, std::string_view word) {
    for (const object_entry *o = table; o->keyword; o++)
        if (matches(word, o->keyword) == 0)
            return o;
    return nullptr;
}

const object_entry *find_object(std::string_view word) {
    return find_object_in(object_table, word);
}
