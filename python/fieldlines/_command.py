"""What the commands share, below every command module: their failure and the parsing of option
values that several commands take.

    CommandError        a failure of a command: its text is the one line written on standard error
    triple(text, option, example)  "A,B,C" as three floats
    add_quiet(parser), progress_of(args)   --quiet, and the progress it leaves
    in_option_terms(error, options)        a library's message in the command's option names
"""


class CommandError(Exception):
    """A failure of a command: its text is the one line written on standard error."""


def triple(text, option="--mlat", example="50,90,1", meaning="FIRST,LAST,STEP in degrees"):
    """Three numbers written "A,B,C" (an option's value) as floats; CommandError naming the option."""
    try:
        a, b, c = (float(v) for v in text.split(","))
    except ValueError:
        raise CommandError(f"{option} {text!r}: expected {meaning}, e.g. {example}") from None
    return a, b, c


def add_quiet(parser):
    """The option --quiet of a command whose long work shows progress."""
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress on standard error (shown otherwise on a terminal when the "
                             "work takes more than a couple of seconds)")


def progress_of(args):
    """The progress setting of a command's arguments: never with --quiet, else on a terminal."""
    return False if getattr(args, "quiet", False) else None


def in_option_terms(error, options):
    """A library's message, which names its keyword arguments, in the terms of the command's
    options: `options` maps argument names to option names ({"format": "--format"}).  An argument
    is recognised as "name=" anywhere ("give format=" -> "give --format"), and as a bare name where
    it cannot be an ordinary word: with an underscore (mlt_step) or as the subject a sentence
    opens with ("mlat must be ...").  Returns a CommandError."""
    import re
    text = str(error)
    for name, option in sorted(options.items(), key=lambda kv: -len(kv[0])):
        n = re.escape(name)
        text = re.sub(rf"(?<![\w-]){n}=", option, text)
        bare = rf"(?<![\w-]){n}\b" if "_" in name else rf"(?:^|(?<=[:;.] )){n}\b(?=[ ,])"
        text = re.sub(bare, option, text)
    return CommandError(text)
