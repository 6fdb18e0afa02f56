#!/usr/bin/env python3
"""Writes the reference posters' scenes and their index.

Each poster is designed once below: its name, tags, the sentence the agent
reads, its canvas and its layers (kit components, as the agent writes
them). This script writes designs/<name>/scene.json and index.json beside
it; scripts/refs then renders every scene with our own engine into
<name>.jpg. Run both after changing a poster or the kit:

    python3 src/mcp/refs/make_refs.py && scripts/refs

The photos come from testdata/refs/. The index is checked before anything
is written: 4 to 7 tags from the vocabulary each, sentences of 89 to 176
characters, the house brand's tag on its posters only.
"""
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

VOCABULARY = """3d agency app badges blue bold brand bubble calendar campaign cards coins collage cubes cutout dark data
date dense developer documentary editorial education event extruded-type fashion fintech flow food footer framed
gradient highlight hr inline-photos launch light link list magazine minimal money mood navy new-year number object-led
panelist people phone photo-led pills pink playful product profile qr question quote sale scallop seasonal security
service shape shapes social speakers speed stars travel type-led vorlin wave workshop yellow""".split()

# The house brand's colours.
NAVY, YELLOW, BLUE, MIST = "#0d1b4c", "#ffd23f", "#1d4ed8", "#eef2ff"
SERIF = "Noto Serif CJK SC"
MONO = "DejaVu Sans Mono"

FEED = {"w": 1080, "h": 1350, "format": "feed", "frames": 1}
STORY = {"w": 1080, "h": 1920, "format": "story", "frames": 1}
SQUARE = {"w": 1080, "h": 1080, "format": "square", "frames": 1}
PRINT = {"w": 1240, "h": 1754, "format": "print-a4", "frames": 1}
SLIDE = {"w": 1080, "h": 1350, "format": "carousel", "frames": 1}


def a(name):
    return "assets/" + name


# Buttons and date pills are the kit's Tag, which pads and centres its own
# label; a scene reaches it through this code layer.
BUTTON = """import { Tag } from "@lumarel/kit";

// A button or date pill: the kit's Tag at the layer's place.
export default function Button(p: Record<string, unknown>) {
  return <Tag {...p} />;
}
"""


class Poster:
    def __init__(self, name, tags, why, theme, canvas=FEED, texture="none"):
        self.name, self.tags, self.why = name, tags.split(), why
        self.canvas, self.theme = canvas, theme
        self.layers = [{"id": "ground", "type": "kit:Ground", "props": {"texture": texture}}]
        self.code = {}  # layers/<file> -> source

    def button(self, x, y, text, bg, color, size):
        self.code["Button.tsx"] = BUTTON
        self.layers.append({"id": f"button-{len(self.layers)}", "type": "code:layers/Button.tsx",
                            "frame": {"x": x, "y": y}, "props": {"text": text, "bg": bg, "color": color, "size": size}})
        return self

    def add(self, component, x=None, y=None, w=None, h=None, more=None, **props):
        layer = {"id": f"{component.lower()}-{len(self.layers)}", "type": "kit:" + component}
        frame = {k: v for k, v in (("x", x), ("y", y), ("w", w), ("h", h)) if v is not None}
        if frame:
            layer["frame"] = frame
        if props:
            # "from" is a Python word: from_ stands for it.
            layer["props"] = {k.rstrip("_"): v for k, v in props.items()}
        if more:  # props whose names the frame takes (an IsoBox's w, h)
            layer.setdefault("props", {}).update(more)
        self.layers.append(layer)
        return self

    def scene(self):
        return {"canvas": self.canvas, "theme": self.theme, "layers": self.layers}


def theme(ground, fg, accent, accent2=None):
    t = {"ground": ground, "fg": fg, "accent": accent}
    if accent2:
        t["accent2"] = accent2
    return t


POSTERS = []


def poster(*args, **kw):
    p = Poster(*args, **kw)
    POSTERS.append(p)
    return p


# --- The house brand ---------------------------------------------------------

(poster("VL_01", "3d object-led vorlin wave yellow",
        "One glossy yellow 3D sphere carries the idea; the two-line headline sits in calm navy space above it and a "
        "row of yellow domes closes the page like a wave.",
        theme(NAVY, "#ffffff", YELLOW))
 .add("Eyebrow", 96, 110, 600, text="Vorlin Pay", color=YELLOW)
 .add("Headline", 96, 170, 900, text="Money that\nmoves *itself*", size=132)
 .add("Scene3D", 140, 400, 800, 800, object="sphere", color=YELLOW, light="top-left")
 .add("Domes", 0, 1190, 1080, 160, count=6, color=YELLOW, edge="bottom")
 .add("Sub", 96, 1110, 700, text="Round-ups that save while you spend.", size=34, color="#c9d3ff"))

(poster("VL_02", "3d cubes fintech navy object-led vorlin",
        "Three 3D cubes rise like steps, the last one yellow, and read as building blocks of savings; one bold "
        "headline and a footer line are all that compete.",
        theme(NAVY, "#ffffff", YELLOW))
 .add("Scene3D", 40, 760, 480, 480, object="cube", color="#3b5bdb", rotate=[20, 35, 0])
 .add("Scene3D", 320, 600, 480, 480, object="cube", color="#5c7cfa", rotate=[20, 35, 0])
 .add("Scene3D", 600, 440, 480, 480, object="cube", color=YELLOW, rotate=[20, 35, 0])
 .add("Headline", 90, 120, 900, text="Build it\nblock by *block*", size=124)
 .add("Sub", 90, 1240, 900, text="Vorlin Save  ·  goals that grow every week", size=30, color="#aab6e8"))

(poster("VL_03", "3d coins money object-led vorlin yellow",
        "A tall stack of 3D coins on a warm yellow ground makes the offer physical; the rate is the loudest type and "
        "the rest stays small and navy.",
        theme(YELLOW, NAVY, BLUE))
 .add("CoinStack", 560, 420, 440, 820, count=9, size=380, color="#f7b500")
 .add("Stat", 80, 200, 560, value="4.2%", label="yearly on every coin you keep", size=210)
 .add("Eyebrow", 80, 120, 500, text="Vorlin Save", color=NAVY)
 .button(80, 1180, "Open in 2 minutes", bg=NAVY, color="#ffffff", size=34))

(poster("VL_04", "app fintech money phone vorlin",
        "A story that splits a dinner bill: the receipt sits on a yellow top half and a phone breaks into the navy "
        "band below with each person's share and one button.",
        theme(NAVY, "#ffffff", YELLOW), canvas=STORY)
 .add("Shape", 0, 0, 1080, 1060, fill=YELLOW)
 .add("Eyebrow", 90, 110, 600, text="Vorlin Pay  ·  Split", color=NAVY)
 .add("Receipt", 90, 220, 490, 620, more={"w": 490}, title="MIKA", currency="EUR", total="84.00",
      items=[["Pasta x2", 38.0], ["Red wine", 32.0], ["Tiramisu", 14.0]])
 .add("Phone", 600, 600, 400, 820, screen="#ffffff")
 .add("Sub", 655, 740, 300, text="Dinner at Mika", size=30, color=NAVY, weight=600)
 .add("Headline", 655, 800, 300, text="€84.00", size=80, color=NAVY)
 .add("Sub", 655, 900, 300, text="3 people  ·  €28 each", size=26, color=NAVY)
 .add("List", 655, 990, 300, items=["Ana  €28", "Ben  €28", "You  €28"], size=30, color=NAVY)
 .button(655, 1240, "Split now", bg=NAVY, color="#ffffff", size=30)
 .add("Headline", 80, 1160, 480, text="Split the bill in *one* tap", size=96)
 .add("Sub", 80, 1560, 900, text="Send, split and settle with Vorlin.", size=34, color="#c9d3ff")
 .button(80, 1690, "Get the app", bg=YELLOW, color=NAVY, size=34))

(poster("VL_05", "badges blue pills security vorlin",
        "Three security features become rounded white pills with yellow check circles, stacked like a list on "
        "brand blue, so the poster reads in two seconds.",
        theme(BLUE, "#ffffff", YELLOW))
 .add("Headline", 90, 130, 900, text="Safe by\n*default*", size=150)
 .add("Shape", 90, 600, 900, 140, shape="pill", fill="#ffffff")
 .add("Shape", 90, 780, 900, 140, shape="pill", fill="#ffffff")
 .add("Shape", 90, 960, 900, 140, shape="pill", fill="#ffffff")
 .add("Shape", 115, 620, 100, 100, shape="circle", fill=YELLOW)
 .add("Sub", 115, 638, 100, text="✓", size=52, align="center", color=NAVY, weight=700)
 .add("Shape", 115, 800, 100, 100, shape="circle", fill=YELLOW)
 .add("Sub", 115, 818, 100, text="✓", size=52, align="center", color=NAVY, weight=700)
 .add("Shape", 115, 980, 100, 100, shape="circle", fill=YELLOW)
 .add("Sub", 115, 998, 100, text="✓", size=52, align="center", color=NAVY, weight=700)
 .add("Sub", 250, 645, 700, text="Face unlock on every payment", size=40, color=NAVY)
 .add("Sub", 250, 825, 700, text="Cards you can freeze in a tap", size=40, color=NAVY)
 .add("Sub", 250, 1005, 700, text="Alerts the second money moves", size=40, color=NAVY)
 .add("Sub", 90, 1220, 900, text="Vorlin Secure", size=30, color="#c9d3ff"))

(poster("VL_06", "bold data number type-led vorlin",
        "One huge yellow number is the picture; a short white label under it explains it, and navy with a single "
        "thin rule does the rest, with no image at all.",
        theme(NAVY, "#ffffff", YELLOW), texture="noise")
 .add("Eyebrow", 90, 150, 800, text="This week on Vorlin", color="#aab6e8")
 .add("Headline", 78, 330, 1000, text="2.4M", size=360, color=YELLOW, tracking=0.01)
 .add("Shape", 90, 760, 240, 8, fill=YELLOW)
 .add("Headline", 90, 810, 880, text="people paid a friend back without a single awkward text.", size=64,
      weight=600, leading=1.1, tracking=0.01)
 .add("Sub", 90, 1220, 800, text="vorlin.app", size=30, color="#aab6e8"))

(poster("VL_07", "badges date event speakers vorlin",
        "The date is set huge at the top and the two speakers appear as round initials badges with a name and role "
        "under each, so what, when and who read in that order.",
        theme(MIST, NAVY, BLUE))
 .add("Eyebrow", 90, 100, 800, text="Vorlin Live  ·  Berlin", color=BLUE)
 .add("Headline", 90, 150, 900, text="12 May", size=220, color=NAVY)
 .add("Sub", 90, 390, 900, text="An evening on money, design and trust", size=44, color=NAVY)
 .add("Badge", 150, 540, 300, 300, text="MK", bg=BLUE, color="#ffffff")
 .add("Badge", 630, 540, 300, 300, text="RM", bg=NAVY, color=YELLOW)
 .add("Sub", 60, 880, 480, text="Mara Klein", size=44, align="center", weight=700, color=NAVY)
 .add("Sub", 60, 942, 480, text="Head of Design, Vorlin", size=30, align="center", color="#5b6694")
 .add("Sub", 540, 880, 480, text="Ravi Menon", size=44, align="center", weight=700, color=NAVY)
 .add("Sub", 540, 942, 480, text="Head of Risk, Vorlin", size=30, align="center", color="#5b6694")
 .add("Shape", 0, 1250, 1080, 100, fill=NAVY)
 .add("Sub", 90, 1275, 900, text="Doors 18:30  ·  Free, register at vorlin.app/live", size=30, color="#ffffff"))

(poster("VL_08", "campaign highlight people photo-led vorlin",
        "A black and white photo of a photographer at work above a two-line headline whose last words sit on a "
        "yellow marker stroke, the only colour on the page.",
        theme("#111111", "#ffffff", YELLOW))
 .add("Photo", 160, 70, 760, 760, src=a("camera.jpg"), pos="center")
 .add("Headline", 80, 900, 940, text="Paid for what you", size=96, color="#ffffff")
 .add("Marker", 80, 1010, 700, 120, text="love doing", size=96, color=YELLOW)
 .add("Sub", 80, 1210, 900, text="Vorlin for freelancers. Invoices that chase themselves.", size=30,
      color="#d0d0d0"))

(poster("VL_09", "3d gradient launch object-led product vorlin",
        "A new metal card floats over a soft blue blob on deep navy with two yellow sparkles; the word New and the "
        "product name are the only loud text.",
        theme("#09123a", "#ffffff", YELLOW), texture="noise")
 .add("Blob", 160, 300, 760, 760, seed=4, fill="#1d3bb8")
 .add("Blob", 330, 480, 420, 420, seed=2, fill="#3556e0")
 .add("Card", 170, 470, 740, 460, name="Vorlin Black", number="0427", color="#111527")
 .add("Spark", 860, 380, 90, 90, color=YELLOW)
 .add("Spark", 150, 940, 60, 60, color=YELLOW)
 .add("Eyebrow", 90, 120, 500, text="New", color=YELLOW)
 .add("Headline", 90, 170, 900, text="Vorlin Black", size=110)
 .add("Sub", 90, 1180, 900, text="Metal card. 1% back on everything.", size=36, color="#c9d3ff"))

(poster("VL_10", "badges light quote type-led vorlin",
        "A customer quote set large on a pale ground, signed with a round initials badge and a first name; wide "
        "margins and one yellow quote mark keep it calm.",
        theme(MIST, NAVY, BLUE))
 .add("Headline", 90, 90, 300, text="“", size=320, color=YELLOW)
 .add("Headline", 90, 330, 900, text="I stopped counting coins. Vorlin does it and I just *save*.", size=84,
      weight=600, leading=1.08)
 .add("Badge", 90, 1020, 170, 170, text="JP", bg=BLUE, color="#ffffff")
 .add("Sub", 290, 1058, 600, text="Jana P.", size=40, color=NAVY, weight=700)
 .add("Sub", 290, 1113, 600, text="saving with Vorlin since 2023", size=30, color="#5b6694"))

(poster("VL_11", "3d new-year seasonal stars vorlin",
        "A new-year greeting built from a glossy 3D gem, yellow sparkles and a huge year on navy; festive, yet only "
        "the brand's two colours.",
        theme(NAVY, "#ffffff", YELLOW), texture="noise")
 .add("Scene3D", 290, 200, 500, 500, object="gem", color=YELLOW, rotate=[10, 25, 0])
 .add("Spark", 160, 230, 110, 110, color=YELLOW)
 .add("Spark", 820, 170, 70, 70, color="#ffffff")
 .add("Spark", 860, 600, 120, 120, color=YELLOW)
 .add("Spark", 120, 640, 60, 60, color="#ffffff")
 .add("Headline", 0, 760, 1080, text="2027", size=300, align="center", color=YELLOW)
 .add("Sub", 0, 1100, 1080, text="Happy new year from all of us at Vorlin", size=40, align="center",
      color="#ffffff"))

(poster("VL_12", "event hr list vorlin workshop yellow",
        "A hiring workshop poster: a yellow ground, a plain navy headline, one arched photo window of an espresso, a "
        "numbered list, and the date and place in a navy footer strip.",
        theme(YELLOW, NAVY, BLUE))
 .add("Eyebrow", 90, 110, 600, text="We are hiring", color=NAVY)
 .add("Headline", 90, 170, 500, text="Come build money with us", size=96, leading=1.04)
 .add("PhotoWindow", 620, 140, 380, 560, src=a("coffee.jpg"), shape="arch")
 .add("List", 90, 760, 900, items=["Meet the team over coffee", "Pair on a real ticket", "Leave with an offer date"],
      marker="number", size=40)
 .add("Shape", 0, 1180, 1080, 170, fill=NAVY)
 .add("Sub", 90, 1215, 900, text="Open workshop  ·  3 June, 17:00", size=40, color="#ffffff", weight=700)
 .add("Sub", 90, 1270, 900, text="Vorlin HQ, Torstraße 8, Berlin", size=28, color="#c9d3ff"))


# --- Other brands --------------------------------------------------------------

(poster("IMG_6827", "bold event speed type-led yellow",
        "Huge upper-case black type and a row of chevrons pointing right read as speed; black on yellow carries "
        "across a room, with the date tucked small below.",
        theme("#ffd60a", "#111111", "#111111"))
 .add("Eyebrow", 80, 100, 900, text="Harbour Night Run  ·  10 km", color="#111111")
 .add("Headline", 60, 170, 1000, text="FASTER AFTER DARK", size=270, leading=0.84, tracking=-0.04)
 .add("Chevrons", 80, 1080, 520, 140, count=5, dir="right", color="#111111")
 .add("Sub", 640, 1110, 380, text="Fri 14 Aug\n21:00, Pier 3", size=40, color="#111111", weight=700))

(poster("IMG_6828", "editorial framed magazine people photo-led",
        "A print magazine cover: a huge serif masthead, one astronaut portrait framed in a white mat at its centre and "
        "serif cover lines below, so the portrait does the talking.",
        theme("#e9e4da", "#1a1a1a", "#e4572e"), canvas=PRINT, texture="paper")
 .add("Headline", 40, 60, 1160, text="ORBIT", size=330, align="center", font=SERIF, weight=900, tracking=-0.03,
      color="#e4572e")
 .add("Shape", 230, 400, 780, 840, fill="#ffffff")
 .add("Photo", 270, 440, 700, 760, src=a("astronaut.jpg"), pos="top")
 .add("Eyebrow", 100, 1330, 1040, text="Issue 12  ·  Spring  ·  The space issue", align="center", color="#1a1a1a")
 .add("Headline", 100, 1420, 500, text="Why orange is the safest colour in space", size=52, font=SERIF,
      weight=700, leading=1.05)
 .add("Headline", 660, 1420, 480, text="Forty years of the shuttle, in pictures", size=52, font=SERIF,
      weight=700, leading=1.05, color="#e4572e")
 .add("Sub", 100, 1660, 1040, text="orbit-magazine.example  ·  €8.50", size=26, align="center", color="#6b645a"))

(poster("IMG_6829", "calendar date event list minimal qr",
        "A minimal print calendar: five dates and titles in a clean list on white with thin rules, one orange row "
        "for the next date, and a captioned QR code for the programme.",
        theme("#ffffff", "#141414", "#ff5a1f"), canvas=PRINT)
 .add("Eyebrow", 100, 120, 800, text="Kunsthalle Talks  ·  Autumn", color="#141414")
 .add("Headline", 100, 180, 1000, text="What’s on", size=150, weight=700)
 .add("Shape", 100, 560, 1040, 2, fill="#141414")
 .add("Sub", 100, 600, 260, text="03 Sep", size=52, weight=700, color="#141414")
 .add("Sub", 420, 610, 720, text="Light and the modern house", size=40, color="#141414")
 .add("Shape", 100, 720, 1040, 2, fill="#d0d0d0")
 .add("Shape", 80, 740, 1080, 150, fill="#ff5a1f")
 .add("Sub", 100, 780, 260, text="17 Sep", size=52, weight=700, color="#ffffff")
 .add("Sub", 420, 790, 720, text="Next: Clay, fire and time", size=40, color="#ffffff", weight=600)
 .add("Sub", 100, 940, 260, text="01 Oct", size=52, weight=700, color="#141414")
 .add("Sub", 420, 950, 720, text="Drawing the city at night", size=40, color="#141414")
 .add("Shape", 100, 1060, 1040, 2, fill="#d0d0d0")
 .add("Sub", 100, 1100, 260, text="15 Oct", size=52, weight=700, color="#141414")
 .add("Sub", 420, 1110, 720, text="Archives as raw material", size=40, color="#141414")
 .add("Shape", 100, 1220, 1040, 2, fill="#d0d0d0")
 .add("Sub", 100, 1260, 260, text="29 Oct", size=52, weight=700, color="#141414")
 .add("Sub", 420, 1270, 720, text="Closing night: open studios", size=40, color="#141414")
 .add("Shape", 100, 1380, 1040, 2, fill="#141414")
 .add("Sub", 100, 1450, 760, text="Scan for the full programme and the speakers", size=32, weight=600,
      color="#141414")
 .add("Sub", 100, 1600, 760, text="Thursdays 19:00  ·  free entry  ·  Hall 2", size=32, color="#6b6b6b")
 .add("Badge", 960, 1440, 180, kind="qr", link="https://kunsthalle.example/talks", height=180))

(poster("IMG_6830", "event fashion mood people photo-led pink",
        "A story for an exhibition of space suits: an astronaut's portrait in a tall arch on soft pink, a thin serif "
        "title and lots of air, like a fashion label's lookbook.",
        theme("#f7d6e0", "#3a1b2a", "#c0507a"), canvas=STORY)
 .add("PhotoWindow", 190, 200, 700, 760, src=a("astronaut.jpg"), shape="arch", pos="top")
 .add("Headline", 0, 1080, 1080, text="Space Age", size=150, align="center", font=SERIF, weight=300,
      tracking=0.02)
 .add("Eyebrow", 0, 1290, 1080, text="Suits that went to orbit", align="center", color="#3a1b2a")
 .add("Sub", 0, 1380, 1080, text="An exhibition  ·  4 March to 30 August", size=36, align="center",
      color="#7a4a5e")
 .add("Sub", 0, 1760, 1080, text="maison-lune.example", size=30, align="center", color="#7a4a5e"))

(poster("IMG_6831", "3d extruded-type launch product",
        "The product name is set as thick extruded 3D letters in orange on a deep violet ground; the type is the "
        "hero and one small line gives the date.",
        theme("#2a124d", "#ffffff", "#ff7a1a"), texture="noise")
 .add("Eyebrow", 0, 160, 1080, text="Introducing", align="center", color="#d9c8ff")
 .add("Extrude", 90, 380, 900, 420, text="NOVA", depth=46, angle=30, size=300, color="#ff7a1a")
 .add("Sub", 0, 850, 1080, text="The speaker that fills a room", size=46, align="center", color="#ffffff")
 .add("Sub", 0, 1180, 1080, text="In stores 2 March", size=32, align="center", color="#d9c8ff"))

(poster("IMG_6832", "agency collage photo-led playful shapes",
        "A studio shows itself in a collage of photo shapes (an arch, a circle, a blob) over flat colour blocks: its "
        "late nights, a launch it watched and its cat.",
        theme("#f3efe6", "#1b1b1b", "#2f5bff", "#ff6b4a"))
 .add("Shape", 560, 90, 440, 560, fill="#2f5bff", radius=40)
 .add("Shape", 80, 700, 380, 380, shape="circle", fill="#ff6b4a")
 .add("PhotoWindow", 600, 130, 360, 480, src=a("bokeh.jpg"), shape="arch")
 .add("PhotoWindow", 120, 740, 300, 300, src=a("rocket.jpg"), shape="circle")
 .add("Blob", 560, 760, 420, 400, src=a("chelsea.jpg"), seed=3)
 .add("Headline", 80, 110, 460, text="Inside\nthe\n*studio*", size=130)
 .add("Sub", 80, 1170, 460, text="Northfold: late nights, big launches, one cat", size=32, color="#1b1b1b"))

(poster("IMG_6833", "data dark developer list",
        "A developer release note as a dark code window of short monospaced lines under a bold version number; "
        "plus and minus signs say what was added and dropped.",
        theme("#0f1115", "#e6e6e6", "#3ddc84"), canvas=SQUARE)
 .add("Eyebrow", 80, 80, 900, text="Release notes", color="#3ddc84")
 .add("Headline", 80, 130, 900, text="v4.2 is out", size=110)
 .add("Code", 80, 330, 920, 520, lang="ts", size=36,
      code="// what changed in 4.2\n+ cold start 41% faster\n+ streaming uploads\n~ retries now back off\n- node 16 support\n\nnpm i orbit@4.2")
 .add("Sub", 80, 940, 920, text="Full notes at orbit.dev/changelog", size=28, color="#9aa0a6"))

(poster("IMG_6834", "badges food photo-led sale",
        "A close espresso photo under a yellow starburst badge that sells 30 percent off at its corner, and a big "
        "headline on dark below; appetite first, price second.",
        theme("#2b1a12", "#ffffff", "#ffcf33"))
 .add("Photo", 90, 130, 900, 600, src=a("coffee.jpg"), pos="center", radius=24)
 .add("Badge", 780, 50, 240, 240, text="-30%", shape="star", size=64, bg="#ffcf33", color="#2b1a12")
 .add("Headline", 90, 830, 900, text="Morning *deal*", size=130)
 .add("Sub", 90, 1000, 900, text="Every espresso before 10:00", size=40, color="#f0e0d0")
 .add("Sub", 90, 1220, 900, text="Café Brun  ·  Harbour Street 4", size=30, color="#bfa792"))

(poster("IMG_6835", "cards education list question",
        "A carousel slide that asks a question in big type and offers three answer cards below it; learners read it "
        "like a quiz and each card holds one short idea.",
        theme("#fff7e6", "#1f1a14", "#7b2cff"), canvas=SLIDE)
 .add("Eyebrow", 90, 100, 700, text="Quiz  ·  1 of 5", color="#7b2cff")
 .add("Headline", 90, 160, 900, text="Which planet spins the *fastest*?", size=104)
 .add("Panel", 90, 560, 900, 170, radius=28, bg="#ffffff")
 .add("Panel", 90, 760, 900, 170, radius=28, bg="#7b2cff")
 .add("Panel", 90, 960, 900, 170, radius=28, bg="#ffffff")
 .add("Sub", 150, 615, 800, text="A\u2003Earth, 24 hours a day", size=42, color="#1f1a14")
 .add("Sub", 150, 815, 800, text="B\u2003Jupiter, under 10 hours", size=42, color="#ffffff", weight=700)
 .add("Sub", 150, 1015, 800, text="C\u2003Venus, 243 days a turn", size=42, color="#1f1a14")
 .add("Marks", 0, 0, 1080, 1350, swipe=True, color="#1f1a14"))

(poster("IMG_6836", "dark event panelist question speakers",
        "A panel talk on a dark ground: the topic as a big two-line question above, and two speakers as round "
        "initials badges with a name and role under each.",
        theme("#111827", "#f9fafb", "#f472b6"))
 .add("Eyebrow", 90, 100, 900, text="Panel  ·  Thu 9 Oct  ·  19:30", color="#f472b6")
 .add("Headline", 90, 160, 900, text="Can photos still *tell the truth*?", size=104)
 .add("Badge", 190, 560, 280, 280, text="LA", bg="#f472b6", color="#111827")
 .add("Badge", 610, 560, 280, 280, text="TN", bg="#f9fafb", color="#111827")
 .add("Sub", 90, 880, 480, text="Lina Aziz", size=42, align="center", weight=700, color="#f9fafb")
 .add("Sub", 90, 940, 480, text="Press photographer", size=30, align="center", color="#9ca3af")
 .add("Sub", 510, 880, 480, text="Tom Nakamura", size=42, align="center", weight=700, color="#f9fafb")
 .add("Sub", 510, 940, 480, text="Picture editor", size=30, align="center", color="#9ca3af")
 .add("Sub", 90, 1230, 900, text="Moderated by Lena Ortiz  ·  Foto Forum, Hall A", size=30, color="#9ca3af"))

(poster("IMG_6838", "bubble playful shapes social",
        "A playful social story built from speech bubbles cut from a bright gradient photo; each bubble holds two or "
        "three words, so the poster reads like a chat.",
        theme("#1e1b4b", "#ffffff", "#facc15"), canvas=STORY)
 .add("PhotoWindow", 80, 220, 700, 360, src=a("aurora.jpg"), shape="bubble")
 .add("PhotoWindow", 300, 700, 700, 360, src=a("aurora.jpg"), shape="bubble", pos="bottom")
 .add("PhotoWindow", 80, 1180, 700, 360, src=a("aurora.jpg"), shape="bubble", pos="right")
 .add("Headline", 140, 330, 600, text="so… tonight?", size=92, color="#1e1b4b")
 .add("Headline", 350, 810, 620, text="board games!", size=84, color="#1e1b4b")
 .add("Headline", 140, 1290, 600, text="bring *snacks*", size=92, color="#1e1b4b", accent="#7b2cff")
 .add("Sub", 0, 1700, 1080, text="Game night at Loop  ·  every Friday", size=40, align="center", color="#ffffff"))

(poster("IMG_6839", "documentary mood photo-led travel",
        "A wide photo of a calm sea at sunset with a low island fills the page; the caption sits small in a corner, "
        "so the place keeps its scale and its quiet.",
        theme("#1f1430", "#ffffff", "#ffb86b"))
 .add("Photo", 0, 0, 1080, 1350, src=a("coast.jpg"), pos="center")
 .add("Fade", 0, 1050, 1080, 300, color="#1a1020", stop=0.8)
 .add("Eyebrow", 80, 1170, 600, text="Field notes  ·  No. 7", color="#ffffff")
 .add("Sub", 80, 1220, 700, text="Last ferry gone. Mljet, 20:41.", size=30, color="#f1dcc9"))

(poster("IMG_6840", "footer link photo-led service",
        "A cat-sitting service: a cat photo on top, three plain promises, and a black footer with red arrows and a "
        "short link, so the next step is clear.",
        theme("#f5f5f0", "#161616", "#e03131"))
 .add("Photo", 80, 80, 660, 440, src=a("chelsea.jpg"), pos="center", radius=24)
 .add("Headline", 80, 580, 920, text="Away? We *feed* them.", size=104)
 .add("List", 80, 830, 900, items=["Two visits a day", "A photo every visit", "The same sitter each time"],
      size=38)
 .add("Shape", 0, 1110, 1080, 240, fill="#161616")
 .add("Chevrons", 80, 1180, 160, 100, count=2, dir="right", color="#e03131")
 .add("Sub", 300, 1170, 700, text="Book a sitter in two taps", size=44, color="#ffffff", weight=700)
 .add("Sub", 300, 1240, 700, text="whiskers.example/book", size=32, color="#ff8787"))

(poster("IMG_6841", "3d object-led phone product",
        "A single phone stands tilted on a soft lilac ground beside a glossy 3D capsule; a short headline above and "
        "the price below let the object do the selling.",
        theme("#ece6ff", "#1c1530", "#6d4aff"))
 .add("Headline", 90, 100, 900, text="Thin. *Quiet.* Yours.", size=100)
 .add("Scene3D", 560, 640, 480, 480, object="capsule", color="#6d4aff", rotate=[10, 0, 30])
 .add("Phone", 210, 380, 420, 860, screen="#6d4aff", src=a("aurora.jpg"), tilt=-12)
 .add("Sub", 680, 1180, 330, text="Lyra 2 from €499", size=36, color="#1c1530", weight=600))

(poster("IMG_6842", "dense editorial inline-photos magazine",
        "A dense print magazine page: a serif headline, three columns of short text and small inline photos in "
        "line with them; rhythm and alignment keep it calm.",
        theme("#faf8f3", "#1d1d1b", "#b3261e"), canvas=PRINT, texture="paper")
 .add("Eyebrow", 80, 80, 800, text="The Weekend  ·  Things we loved", color="#b3261e")
 .add("Headline", 80, 130, 1080, text="Small joys, closely observed", size=110, font=SERIF, weight=700,
      leading=1.0)
 .add("Shape", 80, 400, 1080, 3, fill="#1d1d1b")
 .add("Photo", 80, 440, 340, 280, src=a("coffee.jpg"))
 .add("Photo", 450, 440, 340, 280, src=a("chelsea.jpg"))
 .add("Photo", 820, 440, 340, 280, src=a("rocket.jpg"))
 .add("Body", 80, 740, 340, size=29, text="The espresso. Three baristas, one bar, no menu. The crema holds its shape "
      "for a full minute, which is the whole point. Go early; the cups run out by ten.")
 .add("Body", 450, 740, 340, size=29, text="The cat. Chelsea has run the corner bookshop for nine years. She "
      "recommends nothing and judges everything, and sales are up.")
 .add("Body", 820, 740, 340, size=29, text="The launch. We watched from the causeway with two hundred strangers "
      "and a thermos. Nobody spoke for the last ten seconds.")
 .add("Shape", 80, 1110, 1080, 1, fill="#1d1d1b")
 .add("Photo", 80, 1150, 520, 440, src=a("coast.jpg"))
 .add("Headline", 640, 1150, 520, text="The last ferry out", size=60, font=SERIF, weight=700,
      leading=1.05)
 .add("Body", 640, 1250, 520, size=29, text="No cars after six, one shop, one bench facing west. We came for a night "
      "and stayed for four, and the sunsets were only half of it.")
 .add("Sub", 80, 1650, 1080, text="Page 14", size=22, color="#7a7a75"))

(poster("IMG_6843", "3d cubes data object-led",
        "Sales are shown as 3D box columns drawn to scale on a pale ground with each value under its box; only the "
        "tallest is orange, so the chart tells one story at a glance.",
        theme("#f4f4f4", "#1a1a1a", "#ff6a13"))
 .add("Eyebrow", 80, 100, 900, text="Q1 to Q4 in units", color="#1a1a1a")
 .add("Headline", 80, 150, 900, text="Q4 did *more* than the rest together", size=86)
 .add("IsoBox", 60, 868, 220, 292, more={"w": 140, "h": 132, "d": 140}, color="#c7c7cc")
 .add("IsoBox", 290, 834, 220, 326, more={"w": 140, "h": 166, "d": 140}, color="#a8a8b0")
 .add("IsoBox", 520, 790, 220, 370, more={"w": 140, "h": 210, "d": 140}, color="#8e8e96")
 .add("IsoBox", 750, 470, 260, 690, more={"w": 140, "h": 530, "d": 140}, color="#ff6a13")
 .add("Sub", 60, 1200, 220, text="12k", size=40, align="center", color="#1a1a1a", weight=700)
 .add("Sub", 290, 1200, 220, text="15k", size=40, align="center", color="#1a1a1a", weight=700)
 .add("Sub", 520, 1200, 220, text="19k", size=40, align="center", color="#1a1a1a", weight=700)
 .add("Sub", 750, 1200, 220, text="48k", size=40, align="center", color="#ff6a13", weight=700))

(poster("IMG_6844", "event people photo-led workshop",
        "A photographer at work in a large square photo, and the solid red ground below holds the workshop title, "
        "date and place, which stay readable at any size.",
        theme("#c92a2a", "#ffffff", "#ffe066"))
 .add("Photo", 160, 70, 760, 760, src=a("camera.jpg"), pos="top")
 .add("Eyebrow", 80, 900, 900, text="Weekend workshop", color="#ffe066")
 .add("Headline", 80, 950, 940, text="Shoot the street", size=120)
 .add("Sub", 80, 1120, 940, text="Sat 5 + Sun 6 Sept  ·  Old Town  ·  8 places", size=36, color="#ffffff"))

(poster("IMG_6845", "gradient light minimal mood",
        "A quiet grainy gradient from coral to lilac and sky blue with one small line of type; the mood is the "
        "message and the empty space is deliberate.",
        theme("#ffffff", "#2b2340", "#2b2340"))
 .add("Photo", 0, 0, 1080, 1350, src=a("aurora.jpg"))
 .add("Grain", 0, 0, 1080, 1350, amount=0.1)
 .add("Sub", 0, 1180, 1080, text="slow down. it’s spring.", size=36, align="center", color="#2b2340"))

(poster("IMG_6846", "brand framed photo-led playful profile",
        "A profile card of the office cat: her photo in a thick mint ring on the brand's green, her name large and "
        "her job small below; simple, personal and one company.",
        theme("#0f5132", "#ffffff", "#b2f2bb"))
 .add("Eyebrow", 0, 100, 1080, text="Meet the team", align="center", color="#b2f2bb")
 .add("Shape", 285, 180, 510, 510, shape="circle", fill="#b2f2bb")
 .add("PhotoWindow", 315, 210, 450, 450, src=a("chelsea.jpg"), shape="circle")
 .add("Headline", 0, 770, 1080, text="Chelsea", size=170, align="center")
 .add("Sub", 0, 960, 1080, text="Head of morale  ·  joined Fernway in 2019", size=40, align="center",
      color="#b2f2bb")
 .add("Sub", 0, 1230, 1080, text="fernway.example/team", size=30, align="center", color="#8fd19e"))

(poster("IMG_6847", "3d object-led scallop shape",
        "A glossy 3D sphere sits in a scalloped badge cut from a coral, violet and blue gradient on a flat cream "
        "ground; rounded forms make a friendly, tactile product mood.",
        theme("#fff1e0", "#3b1f0e", "#ff7043"))
 .add("PhotoWindow", 190, 280, 700, 700, src=a("aurora.jpg"), shape="scallop")
 .add("Scene3D", 290, 370, 500, 500, object="sphere", color="#ff7043", light="top-right")
 .add("Headline", 0, 1040, 1080, text="Softer by design", size=96, align="center")
 .add("Sub", 0, 1170, 1080, text="Pebble, the round speaker", size=36, align="center", color="#7a4a2e"))

(poster("IMG_6848", "event mood photo-led social",
        "A night story made of warm out-of-focus lights with a big call to action and one bright pill-shaped label; "
        "the photo sets the party mood before the text.",
        theme("#120a2a", "#ffffff", "#ff4fd8"), canvas=STORY)
 .add("Photo", 0, 0, 1080, 1920, src=a("bokeh.jpg"))
 .add("Fade", 0, 1000, 1080, 920, color="#120a2a", stop=0.9)
 .add("Eyebrow", 90, 1180, 900, text="Rooftop  ·  Sat 22:00", color="#ffffff")
 .add("Headline", 90, 1240, 900, text="Come for the *view*, stay for the set", size=110)
 .button(90, 1680, "Get on the list", bg="#ff4fd8", color="#ffffff", size=44))

(poster("IMG_6849", "flow list service shapes",
        "A carousel slide explains a service as four numbered green circles running down the page; each step has "
        "two or three words, so the path is easy to follow.",
        theme("#e6fcf5", "#0b3d2e", "#0ca678"), canvas=SLIDE)
 .add("Eyebrow", 90, 100, 800, text="How it works", color="#0ca678")
 .add("Headline", 90, 160, 900, text="Your garden, *sorted* in four steps", size=96)
 .add("Steps", 90, 520, 900, 720, dir="column", size=64,
      items=["Send a photo", "Get a plan", "We plant it", "It grows"])
 .add("Marks", 0, 0, 1080, 1350, swipe=True, color="#0b3d2e"))

(poster("IMG_6850", "bold cutout food photo-led product",
        "A cut-out espresso cup on its saucer stands in front of a giant word, so the type behind the subject gives "
        "depth without a busy background.",
        theme("#1c2bd8", "#ffffff", "#ff8a3d"))
 .add("Headline", 0, 130, 1080, text="BOLD", size=390, align="center", color="#ffffff")
 .add("Cutout", 240, 420, 600, 560, cutout=a("coffee-cutout.png"), shadow=True)
 .add("Sub", 80, 1190, 600, text="House roast, dark and slow", size=40, color="#ffffff", weight=700)
 .add("Sub", 80, 1250, 600, text="Brun Roasters  ·  250 g  ·  €9", size=30, color="#c9d0ff"))

(poster("IMG_6851", "badges dark mood photo-led security",
        "Out-of-focus night lights behind a dark fade, a round blue 2FA badge and one headline; the night sets a "
        "serious tone for a privacy message.",
        theme("#05070a", "#ffffff", "#4dabf7"))
 .add("Photo", 0, 0, 1080, 1350, src=a("bokeh.jpg"), pos="center")
 .add("Fade", 0, 0, 1080, 1350, from_="left", color="#05070a", stop=1)
 .add("Fade", 0, 600, 1080, 750, color="#05070a", stop=1)
 .add("Badge", 80, 790, 160, 160, text="2FA", bg="#4dabf7", color="#05070a")
 .add("Headline", 80, 980, 900, text="Someone is always *watching*.", size=92)
 .add("Sub", 80, 1210, 900, text="Lock your accounts with Keyward.", size=34, color="#adb5bd"))

(poster("IMG_6852", "3d object-led playful sale",
        "Playful 3D shapes (a ring, a cone, a capsule and a knot) tumble around a huge discount number; bright colour "
        "makes the sale feel like a treat.",
        theme("#ff5fa2", "#ffffff", "#ffe14d"))
 .add("Scene3D", 20, 60, 380, 380, object="torus", color="#ffe14d", rotate=[50, 20, 0])
 .add("Scene3D", 700, 120, 340, 340, object="cone", color="#6d4aff", rotate=[0, 0, -25])
 .add("Scene3D", 40, 880, 360, 360, object="capsule", color="#22d3ee", rotate=[0, 0, 40])
 .add("Scene3D", 680, 860, 380, 380, object="knot", color="#ffe14d")
 .add("Headline", 0, 430, 1080, text="-50%", size=300, align="center", color="#ffffff")
 .add("Sub", 0, 760, 1080, text="on every toy, this weekend only", size=44, align="center", color="#ffffff",
      weight=700))

(poster("IMG_6853", "date education event photo-led",
        "A deep field photo of a thousand galaxies fills the top and a solid band below gives the course title and "
        "dates; the photo shows the subject, the band the facts.",
        theme("#0b1026", "#ffffff", "#ffd43b"))
 .add("Photo", 0, 0, 1080, 820, src=a("hubble.jpg"))
 .add("Shape", 0, 820, 1080, 530, fill="#ffd43b")
 .add("Eyebrow", 80, 880, 900, text="Evening course  ·  6 weeks", color="#0b1026")
 .add("Headline", 80, 930, 920, text="Astronomy for beginners", size=100, color="#0b1026")
 .add("Sub", 80, 1200, 920, text="Tuesdays from 7 Oct, 19:00  ·  City College", size=34, color="#0b1026"))

(poster("IMG_6854", "app bold developer event type-led",
        "Bold type for an app developer meet-up above a real code window; the words lead, the code says who it is "
        "for, and a lime pill gives the date.",
        theme("#0b0b0f", "#ffffff", "#b8ff3c"))
 .add("Code", 80, 560, 920, 440, size=30, lang="ts",
      code="import { ship } from 'friday'\n\nexport async function demo() {\n  const app = await build()\n  await ship(app)\n  return 'pizza'\n}")
 .add("Headline", 80, 100, 940, text="SHIP IT FRIDAY", size=200, leading=0.85)
 .button(80, 1070, "Fri 19 Sep, 18:00", bg="#b8ff3c", color="#0b0b0f", size=36)
 .add("Sub", 80, 1240, 900, text="App builders meet-up  ·  talks, demos, pizza", size=32, color="#c0c0c8"))

(poster("IMG_6855", "blue event launch photo-led speakers",
        "A blue keynote poster: a tall arched photo of a rocket on its pad, the talk title beside it, the speaker's "
        "name below and the time in a white pill; one voice, one message.",
        theme("#1864ab", "#ffffff", "#ffffff"))
 .add("PhotoWindow", 560, 120, 420, 620, src=a("rocket.jpg"), shape="arch")
 .add("Eyebrow", 80, 140, 440, text="Keynote", color="#a5d8ff")
 .add("Headline", 80, 200, 440, text="What a launch teaches about teams", size=72, leading=1.0)
 .add("Sub", 80, 900, 900, text="Dana Okafor", size=56, weight=700, color="#ffffff")
 .add("Sub", 80, 980, 900, text="Launch director", size=34, color="#a5d8ff")
 .button(80, 1130, "Main stage, 10:00", bg="#ffffff", color="#1864ab", size=38))

(poster("IMG_6856", "cards hr playful profile",
        "Team profiles as four equal cards in a neat grid: two initials badges, the office cat's photo and one open "
        "seat, each with a name and role.",
        theme("#f1f3f5", "#212529", "#f76707"), canvas=SLIDE)
 .add("Headline", 80, 80, 920, text="The people behind *Tidy*", size=84)
 .add("Panel", 80, 300, 445, 470, radius=24, bg="#ffffff")
 .add("Panel", 555, 300, 445, 470, radius=24, bg="#ffffff")
 .add("Panel", 80, 800, 445, 470, radius=24, bg="#ffffff")
 .add("Panel", 555, 800, 445, 470, radius=24, bg="#f76707")
 .add("Badge", 172, 345, 260, 260, text="EM", bg="#212529", color="#ffffff")
 .add("Badge", 647, 345, 260, 260, text="RK", bg="#ffd8a8", color="#212529")
 .add("Photo", 100, 820, 405, 330, src=a("chelsea.jpg"), radius=16)
 .add("Sub", 110, 670, 400, text="Eva  ·  Founder", size=30, align="center", color="#212529", weight=700)
 .add("Sub", 585, 670, 400, text="Ravi  ·  Photos", size=30, align="center", color="#212529", weight=700)
 .add("Sub", 110, 1170, 400, text="Chelsea  ·  Morale", size=30, align="center", color="#212529", weight=700)
 .add("Headline", 590, 900, 380, text="This could be you", size=64, color="#ffffff")
 .add("Sub", 590, 1170, 380, text="tidy.example/jobs", size=28, color="#ffffff")
 .add("Marks", 0, 0, 1080, 1350, swipe=True, color="#212529"))

(poster("IMG_6857", "3d money object-led pink",
        "A glossy pink 3D sphere sits under a gold coin on a calm blush ground; one clear object and a short promise "
        "about saving money.",
        theme("#ffe3ec", "#4a1530", "#e64980"))
 .add("Coin", 420, 150, 240, 240, label="€", size=240, color="#f2c94c")
 .add("Scene3D", 190, 360, 700, 700, object="sphere", color="#f783ac", light="top-right")
 .add("Headline", 0, 1060, 1080, text="Small coins, *big* plans", size=92, align="center")
 .add("Sub", 0, 1190, 1080, text="Piggy, the savings account for kids", size=34, align="center",
      color="#7a3a55"))

(poster("IMG_6858", "3d brand object-led stars",
        "A faceted 3D gem floats over the brand's deep teal with a few small stars around it; the object stands for "
        "quality and only the name is written.",
        theme("#0b3c49", "#ffffff", "#ffd166"), canvas=SQUARE, texture="noise")
 .add("Scene3D", 240, 150, 600, 600, object="gem", color="#5ce1e6", rotate=[15, 30, 0])
 .add("Spark", 180, 170, 90, 90, color="#ffd166")
 .add("Spark", 820, 240, 60, 60, color="#ffffff")
 .add("Spark", 800, 650, 110, 110, color="#ffd166")
 .add("Headline", 0, 850, 1080, text="Lumen", size=120, align="center", weight=700, tracking=0.04))

(poster("IMG_6859", "food light photo-led product",
        "An espresso on its saucer seen through a round window on a pale ground is the product shot; the name stays "
        "small and the coffee is the hero.",
        theme("#f8f1e7", "#3d2314", "#b5651d"))
 .add("Shape", 210, 470, 660, 660, shape="circle", fill="#efe0cc")
 .add("PhotoWindow", 240, 500, 600, 600, src=a("coffee.jpg"), shape="circle")
 .add("Eyebrow", 90, 110, 900, text="Brun Roasters", color="#b5651d")
 .add("Headline", 90, 160, 900, text="Dark, round, *honest*", size=96)
 .add("Sub", 90, 290, 900, text="House espresso  ·  250 g  ·  €9", size=34, color="#6b4a36"))

(poster("IMG_6860", "3d object-led pink shapes",
        "A soft pink 3D sphere rests on a white plinth with a ring lying at its foot like a gallery piece; one serif "
        "word and a lot of calm space.",
        theme("#fde2e4", "#5a2a35", "#f28ca0"))
 .add("IsoBox", 370, 830, 420, 500, more={"w": 220, "h": 260, "d": 220}, color="#ffffff")
 .add("Scene3D", 350, 629, 440, 440, object="sphere", color="#f28ca0", light="top-left")
 .add("Scene3D", 700, 1100, 300, 300, object="torus", color="#f6a6b6", rotate=[70, 0, 0])
 .add("Headline", 80, 110, 600, text="Balance", size=110, font=SERIF, weight=400)
 .add("Sub", 80, 250, 500, text="New ceramics at Hall 4", size=32, color="#8a5060"))

(poster("IMG_6861", "campaign playful social wave",
        "A social campaign where a gradient photo is cut into a big wave and a row of domes runs under it; the "
        "motion carries the slogan across the page.",
        theme("#fff8e1", "#102a43", "#ff6b6b"))
 .add("PhotoWindow", 0, 560, 1080, 790, src=a("aurora.jpg"), shape="wave")
 .add("Domes", 0, 1230, 1080, 120, count=8, color="#102a43", edge="bottom")
 .add("Eyebrow", 80, 120, 900, text="#SwimTheBay", color="#ff6b6b")
 .add("Headline", 80, 170, 920, text="Ride the *summer* with us", size=120)
 .add("Sub", 80, 480, 900, text="Sea swim for charity, 12 July", size=36, color="#334e68"))

(poster("IMG_6862", "dark event mood photo-led",
        "A night launch pad seen through a tall arch on a dark ground, the rocket lit white between its towers; the "
        "text stays small below, so the photo keeps the energy.",
        theme("#040814", "#ffffff", "#ffa94d"))
 .add("PhotoWindow", 200, 110, 680, 640, src=a("rocket.jpg"), shape="arch")
 .add("Eyebrow", 0, 860, 1080, text="Watch party  ·  Tonight 23:40", align="center", color="#ffa94d")
 .add("Headline", 0, 910, 1080, text="T-minus together", size=110, align="center")
 .add("Sub", 0, 1070, 1080, text="Pier 3, big screen, free entry", size=34, align="center", color="#aab3c5"))


def check(posters):
    errors = []
    names = [p.name for p in posters]
    if len(set(names)) != len(names):
        errors.append("two posters share a name")
    for p in posters:
        if not 4 <= len(p.tags) <= 7:
            errors.append(f"{p.name}: {len(p.tags)} tags")
        for t in p.tags:
            if t not in VOCABULARY:
                errors.append(f"{p.name}: tag {t} is not in the vocabulary")
        if ("vorlin" in p.tags) != p.name.startswith("VL_"):
            errors.append(f"{p.name}: the house brand's tag is on its posters only")
        if not 89 <= len(p.why) <= 176:
            errors.append(f"{p.name}: the sentence has {len(p.why)} characters")
    return errors


def main():
    errors = check(POSTERS)
    if errors:
        sys.exit("\n".join(errors))
    for p in POSTERS:
        folder = os.path.join(HERE, "designs", p.name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "scene.json"), "w") as f:
            json.dump(p.scene(), f, indent=2, ensure_ascii=False)
            f.write("\n")
        layers = os.path.join(folder, "layers")
        shutil.rmtree(layers, ignore_errors=True)
        for file, source in p.code.items():
            os.makedirs(layers, exist_ok=True)
            with open(os.path.join(layers, file), "w") as f:
                f.write(source)
    index = [{"file": p.name + ".jpg", "tags": sorted(p.tags), "why": p.why} for p in POSTERS]
    with open(os.path.join(HERE, "index.json"), "w") as f:
        json.dump(index, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
