"""A reader of the Prometheus text format, as strict as the tests need: a
text that it accepts is one Prometheus would read whole.

    parse_metrics(text) -> {family name: Family}

Raises MetricsTextError, naming the line, for anything else: a text that
does not end in a line feed (a file read half-written), a sample before its
family's HELP and TYPE or of no declared family, a family declared twice, a
name or label that is not one, a value that is not a number, a sample given
twice.
"""
import math
import re

NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL_NAME = r"[a-zA-Z_][a-zA-Z0-9_]*"
LABEL_VALUE = r'"(?:[^"\\\n]|\\[\\"n])*"'
SAMPLE = re.compile(r"^(%s)(\{(?:%s=%s(?:,%s=%s)*,?)?\})? (\S+)( -?\d+)?$" % (
    NAME, LABEL_NAME, LABEL_VALUE, LABEL_NAME, LABEL_VALUE))
LABEL = re.compile(r"(%s)=(%s)" % (LABEL_NAME, LABEL_VALUE))
TYPES = ("counter", "gauge", "histogram", "summary", "untyped")


class MetricsTextError(ValueError):
    pass


class Family:
    def __init__(self, name):
        self.name = name
        self.help = None
        self.type = None
        self.samples = {}  # (name, ((label, value), ...)) -> float

    def value(self, **labels):
        """The sample of this family's own name with these labels."""
        return self.samples[(self.name, tuple(sorted(labels.items())))]


def number(text):
    if text in ("+Inf", "Inf"):
        return math.inf
    if text == "-Inf":
        return -math.inf
    if text == "NaN":
        return math.nan
    if not re.match(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$", text):
        raise ValueError(text)
    return float(text)


def parse_metrics(text):
    if not text.endswith("\n"):
        raise MetricsTextError("the text does not end in a line feed: %r" % text[-80:])
    families = {}
    for number_, line in enumerate(text[:-1].split("\n"), 1):
        where = "line %d, %r" % (number_, line)
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                name = parts[2]
                if not re.match("^%s$" % NAME, name):
                    raise MetricsTextError("%s: not a metric name" % where)
                family = families.setdefault(name, Family(name))
                if family.samples:
                    raise MetricsTextError("%s: after the family's samples" % where)
                value = parts[3] if len(parts) == 4 else ""
                if parts[1] == "HELP":
                    if family.help is not None:
                        raise MetricsTextError("%s: a second HELP" % where)
                    family.help = value
                else:
                    if family.type is not None or value not in TYPES:
                        raise MetricsTextError("%s: a second TYPE, or no type" % where)
                    family.type = value
            continue  # any other comment
        if not line.strip():
            continue
        match = SAMPLE.match(line)
        if not match:
            raise MetricsTextError("%s: not a sample" % where)
        name, labels, value = match.group(1), match.group(2) or "", match.group(3)
        family = families.get(name)
        if family is None or family.help is None or family.type is None:
            raise MetricsTextError("%s: its family has no HELP and TYPE before it" % where)
        key = (name, tuple(sorted((label, quoted[1:-1]) for label, quoted in LABEL.findall(labels))))
        if key in family.samples:
            raise MetricsTextError("%s: given twice" % where)
        try:
            family.samples[key] = number(value)
        except ValueError:
            raise MetricsTextError("%s: not a number" % where)
    return families
