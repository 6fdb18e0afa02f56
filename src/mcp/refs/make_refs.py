#!/usr/bin/env python3
"""Draws the built-in reference posters and writes their index.

Each poster is described once below (its name, tags, the sentence the
agent reads, and how it is drawn); ImageMagick draws it as a 432x540 JPEG
beside this script, and index.json lists them in order. The pictures are
committed, so the build needs none of this; run it again after changing a
poster:

    python3 src/mcp/refs/make_refs.py

The index is checked before anything is written: 4 to 7 tags from the
vocabulary each, sentences of 89 to 176 characters, the house brand's tag
on its posters only.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 432, 540

VOCABULARY = """3d agency app badges blue bold brand bubble calendar campaign cards coins collage cubes cutout dark data
date dense developer documentary editorial education event extruded-type fashion fintech flow food footer framed
gradient highlight hr inline-photos launch light link list magazine minimal money mood navy new-year number object-led
panelist people phone photo-led pills pink playful product profile qr question quote sale scallop seasonal security
service shape shapes social speakers speed stars travel type-led vorlin wave workshop yellow""".split()

# name, tags, why, look: (background top, background bottom, ink, accent),
# headline lines, small line, motifs drawn in order.
POSTERS = [
    ("VL_01", "3d object-led vorlin wave yellow",
     "One glossy yellow sphere carries the whole idea; the headline sits in calm navy space above it and a soft wave "
     "leads the eye down to the logo.",
     ("#0d1b4c", "#142a6e", "#ffffff", "#ffd23f"), ["Money that", "moves itself"], "Vorlin Pay", ["sphere", "wave"]),
    ("VL_02", "3d cubes fintech navy object-led vorlin",
     "Three stacked 3D cubes read as building blocks of savings; one bold line of type and the logo are all that "
     "compete with them.",
     ("#0a1640", "#1b2f7a", "#ffffff", "#ffd23f"), ["Build it", "block by block"], "Vorlin Save", ["cubes"]),
    ("VL_03", "3d coins money object-led vorlin yellow",
     "A stack of 3D coins on a warm yellow ground makes the offer physical; the number is the loudest type and the "
     "rest stays small.",
     ("#ffd23f", "#ffc300", "#0d1b4c", "#0d1b4c"), ["Earn 4.2%", "on every coin"], "Vorlin Save", ["coins"]),
    ("VL_04", "app people phone photo-led vorlin",
     "A real person looks at a phone that shows the app; the photo fills the upper half and the promise sits on a "
     "clean navy band below.",
     ("#dfe7ff", "#0d1b4c", "#ffffff", "#ffd23f"), ["Split the bill", "in one tap"], "Vorlin app", ["photo", "person", "phone"]),
    ("VL_05", "badges blue pills security vorlin",
     "Security features become three rounded pills with check badges, stacked like a list, so the poster reads in "
     "two seconds.",
     ("#1d4ed8", "#1e3a8a", "#ffffff", "#ffd23f"), ["Safe by", "default"], "Vorlin Secure", ["pills"]),
    ("VL_06", "bold data number type-led vorlin",
     "One huge number is the picture; a short label under it explains it and the brand colours do the rest, with no "
     "image at all.",
     ("#0d1b4c", "#0d1b4c", "#ffd23f", "#ffffff"), ["2.4M"], "people paid with Vorlin this week", ["bignumber"]),
    ("VL_07", "date event people speakers vorlin",
     "Speaker portraits sit in round frames on a grid of cards, with the date set large at the top so the event is "
     "clear at a glance.",
     ("#f4f6ff", "#dfe7ff", "#0d1b4c", "#1d4ed8"), ["Vorlin Live", "12 MAY"], "Four speakers, one evening", ["speakers"]),
    ("VL_08", "campaign highlight people photo-led vorlin",
     "A full-bleed photo of a smiling person with one highlighted word in the headline; the highlight is the only "
     "yellow on the page.",
     ("#8aa2d8", "#2b3f7a", "#ffffff", "#ffd23f"), ["Pay like", "a friend"], "Vorlin", ["photo", "person", "highlight"]),
    ("VL_09", "3d gradient launch object-led product vorlin",
     "A new card floats in 3D over a deep gradient with a soft glow; the word New and the product name are the only "
     "text, set small and sharp.",
     ("#1b2f7a", "#6d28d9", "#ffffff", "#ffd23f"), ["New", "Vorlin Card"], "Launching June", ["card3d"]),
    ("VL_10", "light people profile quote vorlin",
     "A customer quote in large type on a light ground with a small round portrait and name; generous margins make "
     "it feel calm and honest.",
     ("#ffffff", "#eef2ff", "#0d1b4c", "#1d4ed8"), ["\u201cI finally", "know where", "it goes.\u201d"], "Maya, teacher",
     ["portrait"]),
    ("VL_11", "3d new-year seasonal stars vorlin",
     "Seasonal greeting built from 3D stars and a glossy sphere on navy, with a two-word wish; festive without "
     "losing the brand's colours.",
     ("#0a1640", "#0d1b4c", "#ffffff", "#ffd23f"), ["Happy", "new year"], "from all of us at Vorlin", ["stars", "sphere"]),
    ("VL_12", "event hr people vorlin workshop",
     "A hiring workshop poster: a row of people silhouettes on yellow, a plain headline and the date and place in "
     "a footer strip.",
     ("#ffd23f", "#ffe27a", "#0d1b4c", "#0d1b4c"), ["Join the", "Vorlin team"], "Open workshop, 3 June", ["people", "footer"]),
    ("IMG_6827", "bold event speed type-led yellow",
     "Italic type set huge and slanted suggests speed; black on yellow is loud enough to read from across a room, "
     "with the date tucked below.",
     ("#facc15", "#facc15", "#111111", "#111111"), ["FAST", "FORWARD"], "Summit 2025, 9 October", ["stripes"]),
    ("IMG_6828", "editorial magazine people photo-led",
     "A magazine-style cover: one tall portrait photo, the title across the top and two small cover lines; the photo "
     "does the talking.",
     ("#c9b8a6", "#5b4636", "#ffffff", "#e11d48"), ["MODERN", "MAKERS"], "Issue 14: people who build", ["photo", "person", "masthead"]),
    ("IMG_6829", "calendar date event list minimal",
     "A minimal event calendar: a clean list of dates and titles on white with one accent colour for the next date, "
     "nothing decorative.",
     ("#ffffff", "#ffffff", "#111827", "#2563eb"), ["May events"], "Community calendar", ["calendar"]),
    ("IMG_6830", "fashion mood people photo-led pink",
     "A soft pink mood photo of a model fills the frame; a thin serif title and lots of air make it feel like a "
     "fashion label.",
     ("#f9c6d3", "#d17a93", "#ffffff", "#ffffff"), ["Soft season"], "New collection", ["photo", "person"]),
    ("IMG_6831", "3d extruded-type launch product",
     "The product name is set as thick extruded 3D letters that cast a shadow; the type is the hero and nothing "
     "else is needed.",
     ("#111827", "#1f2937", "#f97316", "#fdba74"), ["LAUNCH"], "Available from Monday", ["extruded"]),
    ("IMG_6832", "agency collage people photo-led shapes",
     "A collage of cut photo shapes and flat colour blocks introduces an agency team; the playful crop keeps many "
     "faces readable.",
     ("#fef3c7", "#fde68a", "#111827", "#ef4444"), ["We make", "brands move"], "Studio Lumen", ["collage"]),
    ("IMG_6833", "data dark developer list",
     "A developer release note as a dark code-like list with monospaced lines; one green highlight marks the "
     "change that matters.",
     ("#0b1020", "#111827", "#e5e7eb", "#22c55e"), ["v3.0 is out"], "What changed for developers", ["codelist"]),
    ("IMG_6834", "food people photo-led sale",
     "A close food photo with a hand reaching in, and a round sale badge in the corner; appetite first, price "
     "second.",
     ("#f59e0b", "#7c2d12", "#ffffff", "#dc2626"), ["Taco", "Tuesday"], "Two for one, all day", ["photo", "person", "badge"]),
    ("IMG_6835", "cards education list question",
     "A question as the headline and three answer cards below it; learners read it like a quiz, and the cards keep "
     "each idea short.",
     ("#ecfeff", "#cffafe", "#164e63", "#0891b2"), ["What makes", "a good habit?"], "Learning lab", ["cards"]),
    ("IMG_6836", "event panelist people speakers",
     "A panel discussion with three round portraits in a row, names under each, and the topic as a big two-line "
     "headline above.",
     ("#1e1b4b", "#312e81", "#ffffff", "#a78bfa"), ["The future", "of work"], "Panel, 18:00", ["speakers"]),
    ("IMG_6838", "bubble playful shapes social",
     "A playful social post made of speech bubbles in bright colours; each bubble holds two words, so it reads like "
     "a chat.",
     ("#fdf2f8", "#fce7f3", "#831843", "#ec4899"), ["Say hi!"], "We reply within the hour", ["bubbles"]),
    ("IMG_6839", "documentary people photo-led travel",
     "A documentary travel photo with a person in a wide landscape; the caption sits small in a corner so the place "
     "keeps its scale.",
     ("#7dd3fc", "#365314", "#ffffff", "#fde047"), ["North", "by road"], "A film by the team", ["photo", "person", "hills"]),
    ("IMG_6840", "footer link qr service",
     "A service poster that ends in a footer with a QR code and a short link; the call to action is clear and "
     "scannable.",
     ("#f8fafc", "#e2e8f0", "#0f172a", "#0ea5e9"), ["Book a repair", "in minutes"], "Scan or visit fix.example", ["qr", "footer"]),
    ("IMG_6841", "3d object-led phone product",
     "A single phone rendered in 3D at an angle on a soft ground, with a short headline; the object does all the "
     "selling.",
     ("#e0e7ff", "#c7d2fe", "#1e1b4b", "#4f46e5"), ["Thin.", "Light. Yours."], "Phone X", ["phone3d"]),
    ("IMG_6842", "dense editorial inline-photos magazine",
     "A dense editorial page with small inline photos beside short text blocks; rhythm and alignment keep a lot of "
     "content calm.",
     ("#fafaf9", "#f5f5f4", "#1c1917", "#b45309"), ["The week", "in people"], "Six short stories", ["inline"]),
    ("IMG_6843", "3d cubes data object-led",
     "Data shown as 3D cube columns of different heights; the tallest is the accent colour, so the chart tells one "
     "story.",
     ("#0f172a", "#1e293b", "#ffffff", "#38bdf8"), ["Growth,", "stacked"], "Quarterly report", ["cubes"]),
    ("IMG_6844", "event people photo-led workshop",
     "A workshop photo of people at a table fills the top two thirds; the title and date sit on a solid band that "
     "keeps them readable.",
     ("#a3a3a3", "#404040", "#ffffff", "#f97316"), ["Design", "workshop"], "Saturday, 10:00", ["photo", "people", "band"]),
    ("IMG_6845", "gradient light minimal mood",
     "A quiet gradient from peach to lilac with one small line of type; the mood is the message and the space is "
     "deliberate.",
     ("#fed7aa", "#ddd6fe", "#3b0764", "#3b0764"), ["Slow down"], "A weekend retreat", []),
    ("IMG_6846", "brand framed people photo-led profile",
     "A framed portrait photo with a thick brand-coloured border, the person's name and role below; simple and "
     "personal.",
     ("#fef2f2", "#fee2e2", "#7f1d1d", "#dc2626"), ["Meet Ana"], "Head of product", ["photo", "person", "frame"]),
    ("IMG_6847", "3d object-led scallop shape",
     "A soft 3D sphere sits in a scalloped badge shape on a flat ground; rounded forms make a friendly, tactile "
     "product mood.",
     ("#ccfbf1", "#99f6e4", "#134e4a", "#0d9488"), ["Feels", "good"], "Everyday care", ["scallop", "sphere"]),
    ("IMG_6848", "event people photo-led social",
     "A crowd photo at a night event with a big call to action; warm light in the photo and one bright button-like "
     "label.",
     ("#7c3aed", "#1e1b4b", "#ffffff", "#facc15"), ["Tonight", "we dance"], "Doors 21:00", ["photo", "people", "button"]),
    ("IMG_6849", "flow list service shapes",
     "A service explained as a flow of four numbered shapes joined by lines; each step has two words, so the path "
     "is easy to follow.",
     ("#f0fdf4", "#dcfce7", "#14532d", "#16a34a"), ["How it works"], "Four steps", ["flow"]),
    ("IMG_6850", "cutout fashion people photo-led",
     "A cut-out of a person breaks the frame and overlaps the headline; text behind the subject gives depth without "
     "a busy photo.",
     ("#fde047", "#facc15", "#111827", "#111827"), ["STYLE"], "Spring drop", ["bigtext", "person"]),
    ("IMG_6851", "dark people photo-led security",
     "A dark, moody photo of a person at a laptop with a shield icon; the low light sets a serious tone for a "
     "security message.",
     ("#1f2937", "#030712", "#e5e7eb", "#22d3ee"), ["Your data", "stays yours"], "Security week", ["photo", "person", "shield"]),
    ("IMG_6852", "3d object-led playful sale",
     "Playful 3D shapes tumble around a large discount number; bright colour and motion make the sale feel like a "
     "treat.",
     ("#fb7185", "#f43f5e", "#ffffff", "#fde047"), ["-40%"], "This weekend only", ["spheres", "bignumber"]),
    ("IMG_6853", "education event people photo-led",
     "Students in a lecture hall photo with the course title on a solid band below; the photo shows the place and "
     "the band gives the facts.",
     ("#93c5fd", "#1e3a8a", "#0f172a", "#2563eb"), ["Open day"], "Campus, 14 June", ["photo", "people", "band"]),
    ("IMG_6854", "app bold developer event type-led",
     "Bold type-led poster for an app developer meet-up; a grid of monospaced lines forms the texture behind the "
     "words.",
     ("#111827", "#111827", "#f9fafb", "#a3e635"), ["SHIP", "IT"], "App builders meet-up", ["grid"]),
    ("IMG_6855", "blue event people speakers",
     "A blue speaker poster with one large portrait, the talk title beside it and the time in a pill; one voice, "
     "one message.",
     ("#2563eb", "#1d4ed8", "#ffffff", "#bfdbfe"), ["Keynote"], "Lena Park, 9:30", ["portrait", "pill"]),
    ("IMG_6856", "cards people photo-led profile",
     "Team profiles as photo cards with names and roles in a neat grid; every face gets the same size and the same "
     "respect.",
     ("#f1f5f9", "#e2e8f0", "#0f172a", "#6366f1"), ["Our team"], "Say hello", ["photocards"]),
    ("IMG_6857", "3d money object-led pink",
     "A 3D piggy-bank-like sphere with a coin slot on a calm ground; one clear object and a short promise about "
     "saving money.",
     ("#fce7f3", "#fbcfe8", "#831843", "#db2777"), ["Save a little", "every day"], "Pocket plan", ["sphere", "coins"]),
    ("IMG_6858", "3d brand object-led stars",
     "A 3D star floats over the brand's colour with a few small stars around it; the object stands for quality "
     "without words.",
     ("#0c4a6e", "#075985", "#ffffff", "#fbbf24"), ["Five stars"], "Rated by 10,000 users", ["stars"]),
    ("IMG_6859", "light people photo-led product",
     "A lifestyle photo of a person using the product at home; the product name is small and the moment of use is "
     "the hero.",
     ("#e7e5e4", "#78716c", "#ffffff", "#f59e0b"), ["At home", "with Lumo"], "Smart light", ["photo", "person", "lamp"]),
    ("IMG_6860", "3d object-led pink shapes",
     "Soft pink 3D shapes, a sphere and a ring, balanced on a plinth; a gallery-like composition with one short "
     "word.",
     ("#fdf2f8", "#fbcfe8", "#500724", "#be185d"), ["Balance"], "Studio objects", ["plinth", "sphere"]),
    ("IMG_6861", "campaign playful social wave",
     "A social campaign with people silhouettes riding a big wave shape; the motion carries the slogan across the "
     "page.",
     ("#06b6d4", "#0e7490", "#ffffff", "#fde047"), ["Ride", "the wave"], "#JoinIn", ["wave", "people"]),
    ("IMG_6862", "dark event mood people",
     "A night stage with round lights and a few people in front; the event's energy comes from the lights and the "
     "dark ground, not from text.",
     ("#18181b", "#27272a", "#ffffff", "#f472b6"), ["Live", "on stage"], "Festival night", ["spheres", "people"]),
]


def check():
    vocab = set(VOCABULARY)
    assert len(vocab) == 76, len(vocab)
    names = [p[0] for p in POSTERS]
    want = [f"VL_{i:02d}" for i in range(1, 13)] + [f"IMG_{n}" for n in range(6827, 6863) if n != 6837]
    assert names == want, names
    counts = {}
    for name, tags, why, *_ in POSTERS:
        t = tags.split()
        assert 4 <= len(t) <= 7, (name, t)
        assert all(x in vocab for x in t), (name, [x for x in t if x not in vocab])
        assert ("vorlin" in t) == name.startswith("VL_"), name
        assert 89 <= len(why) <= 176, (name, len(why))
        for x in t:
            counts[x] = counts.get(x, 0) + 1
    assert POSTERS[0][1].split()[:3] == ["3d", "object-led", "vorlin"]
    top = {"people": 21, "photo-led": 15, "3d": 13, "vorlin": 12, "object-led": 11, "event": 11}
    for tag, n in top.items():
        assert counts.get(tag) == n, (tag, counts.get(tag))
    rest = [t for t in vocab if t not in top]
    assert all(counts.get(t, 0) <= 10 for t in rest)
    unused = sorted(t for t in vocab if t not in counts)
    if unused:
        print("unused tags:", " ".join(unused), file=sys.stderr)


def sphere(cx, cy, r, colour, light):
    """A lit ball: circles shrinking towards the light."""
    out = []
    steps = 14
    for k in range(steps):
        f = k / steps
        rr = r * (1 - f * 0.8)
        x, y = cx - (r - rr) * 0.45, cy - (r - rr) * 0.55
        out += ["-fill", blend(colour, light, f ** 1.6), "-draw", f"circle {x:.0f},{y:.0f} {x + rr:.0f},{y:.0f}"]
    return out


def blend(a, b, f):
    ca = [int(a[i:i + 2], 16) for i in (1, 3, 5)]
    cb = [int(b[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(x + (y - x) * f):02x}" for x, y in zip(ca, cb))


def cube(x, y, s, colour):
    top = blend(colour, "#ffffff", 0.45)
    right = blend(colour, "#000000", 0.35)
    h = s // 2
    return ["-fill", top, "-draw", f"polygon {x},{y} {x + s},{y - h} {x + 2 * s},{y} {x + s},{y + h}",
            "-fill", colour, "-draw", f"polygon {x},{y} {x + s},{y + h} {x + s},{y + h + s} {x},{y + s}",
            "-fill", right, "-draw", f"polygon {x + s},{y + h} {x + 2 * s},{y} {x + 2 * s},{y + s} {x + s},{y + h + s}"]


def person(cx, base, size, colour):
    head = size * 0.22
    return ["-fill", colour,
            "-draw", f"circle {cx},{base - size + head} {cx + head},{base - size + head}",
            "-draw", f"roundrectangle {cx - size * 0.36:.0f},{base - size * 0.5:.0f} {cx + size * 0.36:.0f},{base} 40,40"]


def motif(m, look, others):
    bg0, bg1, ink, acc = look
    d = []
    if m == "sphere":
        d += sphere(W * 0.58, H * 0.62, 110, blend(acc, "#000000", 0.25), blend(acc, "#ffffff", 0.7))
    elif m == "spheres":
        for (x, y, r, c) in [(110, 330, 55, acc), (300, 300, 80, blend(acc, bg0, 0.5)), (220, 430, 45, "#ffffff")]:
            d += sphere(x, y, r, blend(c, "#000000", 0.3), blend(c, "#ffffff", 0.7))
    elif m == "wave":
        d += ["-fill", blend(acc, bg1, 0.55), "-draw",
              f"path 'M 0,{H - 120} C 120,{H - 190} 260,{H - 40} {W},{H - 130} L {W},{H} L 0,{H} Z'"]
    elif m == "cubes":
        for i, (x, y) in enumerate([(120, 300), (200, 340), (160, 250)]):
            d += cube(x, y, 70, acc if i == 2 else blend(acc, bg1, 0.4))
    elif m == "coins":
        for i in range(6):
            y = 430 - i * 22
            d += ["-fill", blend(acc, "#000000", 0.35), "-draw", f"ellipse 216,{y + 8} 90,28 0,360",
                  "-fill", blend(acc, "#ffffff", 0.25) if acc != "#0d1b4c" else "#ffe27a",
                  "-draw", f"ellipse 216,{y} 90,28 0,360"]
    elif m == "photo":
        d += ["(", "-size", f"{W}x{int(H * 0.62)}", f"gradient:{blend(bg0, '#ffffff', 0.2)}-{bg1}",
              "-attenuate", "0.6", "+noise", "Gaussian", "-blur", "0x6", ")",
              "-geometry", "+0+0", "-composite"]
    elif m == "person":
        d += person(W * 0.5, H * 0.62, 230, blend(ink, "#000000", 0.55))
    elif m == "people":
        for i, x in enumerate([80, 170, 260, 350]):
            d += person(x, 300 if "photo" in others else 420, 150 - (i % 2) * 20, blend(ink, acc, 0.2 * i))
    elif m == "phone":
        d += ["-fill", "#111111", "-draw", "roundrectangle 270,170 370,360 16,16",
              "-fill", acc, "-draw", "roundrectangle 278,185 362,345 8,8"]
    elif m == "phone3d":
        d += ["-fill", blend(acc, "#000000", 0.5), "-draw", "polygon 170,170 290,140 300,420 180,450",
              "-fill", acc, "-draw", "polygon 180,178 282,152 290,410 188,436"]
    elif m == "pills":
        for i, label in enumerate(["Two-step sign-in", "Card freeze", "Instant alerts"]):
            y = 270 + i * 70
            d += ["-fill", "#ffffff", "-draw", f"roundrectangle 50,{y} 382,{y + 52} 26,26",
                  "-fill", acc, "-draw", f"circle 78,{y + 26} 92,{y + 26}",
                  "-fill", ink if ink != "#ffffff" else "#0d1b4c", "-font", "DejaVu-Sans-Bold", "-pointsize", "20",
                  "-annotate", f"+108+{y + 34}", label]
    elif m == "bignumber":
        pass
    elif m in ("speakers", "photocards"):
        for i in range(4 if m == "speakers" else 6):
            cols = 2 if m == "speakers" else 3
            cw = (W - 60) // cols
            x = 30 + (i % cols) * cw
            y = 250 + (i // cols) * 130
            d += ["-fill", "#ffffff", "-draw", f"roundrectangle {x + 6},{y} {x + cw - 6},{y + 118} 12,12",
                  "-fill", blend(acc, "#ffffff", 0.3 + 0.1 * i), "-draw",
                  f"circle {x + cw // 2},{y + 48} {x + cw // 2 + 34},{y + 48}",
                  "-fill", "#334155", "-draw", f"rectangle {x + 30},{y + 94} {x + cw - 30},{y + 102}"]
    elif m == "highlight":
        d += ["-fill", acc, "-draw", f"rectangle 36,{H - 170} 250,{H - 128}"]
    elif m == "card3d":
        d += ["-fill", blend(acc, "#ffffff", 0.6), "-draw", "circle 216,330 216,200",
              "-fill", "#111827", "-draw", "polygon 100,300 310,250 340,360 130,410",
              "-fill", acc, "-draw", "polygon 130,310 170,300 175,320 135,330"]
    elif m == "portrait":
        d += ["-fill", blend(acc, "#ffffff", 0.5), "-draw", f"circle 90,{H - 110} 140,{H - 110}"]
        d += person(90, H - 62, 90, blend(acc, "#000000", 0.3))
    elif m == "stars":
        for (x, y, r) in [(216, 330, 90), (90, 250, 24), (350, 420, 30), (330, 240, 18)]:
            pts = []
            import math
            for k in range(10):
                a = math.pi / 2 + k * math.pi / 5
                rr = r if k % 2 == 0 else r * 0.45
                pts.append(f"{x + rr * math.cos(a):.0f},{y - rr * math.sin(a):.0f}")
            d += ["-fill", blend(acc, "#000000", 0.2), "-draw", "polygon " + " ".join(pts)]
    elif m == "footer":
        d += ["-fill", ink, "-draw", f"rectangle 0,{H - 56} {W},{H}"]
    elif m == "stripes":
        for i in range(6):
            d += ["-fill", blend(ink, bg0, 0.85), "-draw", f"polygon {i * 90 - 60},{H} {i * 90},{H} {i * 90 + 160},260 {i * 90 + 100},260"]
    elif m == "masthead":
        d += ["-fill", acc, "-draw", "rectangle 30,40 120,48"]
    elif m == "calendar":
        for i, (day, what) in enumerate([("02", "Open studio"), ("09", "Print fair"), ("16", "Type talk"),
                                         ("23", "Night market"), ("30", "Film club")]):
            y = 200 + i * 60
            d += ["-fill", acc if i == 1 else "#e5e7eb", "-draw", f"roundrectangle 40,{y} 100,{y + 46} 8,8",
                  "-fill", "#ffffff" if i == 1 else ink, "-font", "DejaVu-Sans-Bold", "-pointsize", "22",
                  "-annotate", f"+54+{y + 32}", day,
                  "-fill", ink, "-font", "DejaVu-Sans", "-pointsize", "22", "-annotate", f"+120+{y + 32}", what]
    elif m == "collage":
        for (x0, y0, x1, y1, c) in [(30, 220, 200, 400, "#93c5fd"), (220, 250, 400, 470, "#fca5a5"),
                                    (120, 380, 260, 510, "#86efac")]:
            d += ["-fill", c, "-draw", f"rectangle {x0},{y0} {x1},{y1}"]
            d += person((x0 + x1) // 2, y1, (y1 - y0) * 0.85, "#334155")
    elif m == "codelist":
        for i in range(8):
            w = [300, 220, 340, 180, 260, 310, 150, 240][i]
            d += ["-fill", acc if i == 3 else "#374151", "-draw", f"rectangle 40,{200 + i * 34} {40 + w},{214 + i * 34}"]
    elif m == "badge":
        d += ["-fill", acc, "-draw", "circle 350,110 410,110", "-fill", "#ffffff", "-font", "DejaVu-Sans-Bold",
              "-pointsize", "26", "-annotate", "+318+120", "2x1"]
    elif m == "cards":
        for i, label in enumerate(["Start small", "Same time", "Track it"]):
            y = 270 + i * 78
            d += ["-fill", "#ffffff", "-draw", f"roundrectangle 40,{y} 392,{y + 64} 14,14",
                  "-fill", acc, "-draw", f"rectangle 40,{y} 52,{y + 64}",
                  "-fill", ink, "-font", "DejaVu-Sans", "-pointsize", "22", "-annotate", f"+72+{y + 40}", label]
    elif m == "bubbles":
        for (x, y, w, h, c, t) in [(40, 220, 240, 80, "#ec4899", "Hello there"), (150, 330, 240, 80, "#8b5cf6", "Need help?"),
                                   (60, 440, 200, 70, "#f59e0b", "Ask us")]:
            d += ["-fill", c, "-draw", f"roundrectangle {x},{y} {x + w},{y + h} 36,36",
                  "-fill", "#ffffff", "-font", "DejaVu-Sans-Bold", "-pointsize", "24", "-annotate", f"+{x + 26}+{y + h // 2 + 9}", t]
    elif m == "hills":
        d += ["-fill", "#3f6212", "-draw", f"path 'M 0,{int(H * 0.5)} Q 150,{int(H * 0.38)} {W},{int(H * 0.52)} L {W},{int(H * 0.62)} L 0,{int(H * 0.62)} Z'"]
    elif m == "qr":
        import random
        rnd = random.Random(6840)
        x0, y0, cell = 40, H - 200, 6
        for yy in range(21):
            for xx in range(21):
                corner = (xx < 7 and yy < 7) or (xx > 13 and yy < 7) or (xx < 7 and yy > 13)
                on = (corner and (xx % 6 == 0 or yy % 6 == 0 or (2 <= xx % 14 <= 4 and 2 <= yy % 14 <= 4))) or \
                     (not corner and rnd.random() < 0.5)
                if on:
                    d += ["-fill", ink, "-draw", f"rectangle {x0 + xx * cell},{y0 + yy * cell} {x0 + xx * cell + cell - 1},{y0 + yy * cell + cell - 1}"]
    elif m == "inline":
        for i in range(3):
            y = 220 + i * 100
            d += ["-fill", ["#fdba74", "#93c5fd", "#86efac"][i], "-draw", f"rectangle 40,{y} 130,{y + 80}"]
            d += person(85, y + 80, 70, "#44403c")
            for k in range(4):
                d += ["-fill", "#a8a29e", "-draw", f"rectangle 150,{y + 8 + k * 18} {390 - k * 30},{y + 16 + k * 18}"]
    elif m == "band":
        d += ["-fill", acc, "-draw", f"rectangle 0,{int(H * 0.62)} {W},{int(H * 0.62) + 10}"]
    elif m == "frame":
        d += ["-fill", "none", "-stroke", acc, "-strokewidth", "18", "-draw", f"rectangle 24,24 {W - 24},{int(H * 0.62)}",
              "-stroke", "none"]
    elif m == "scallop":
        import math
        pts = []
        for k in range(72):
            a = k * math.pi * 2 / 72
            r = 150 + 10 * math.cos(a * 12)
            pts.append(f"{216 + r * math.cos(a):.0f},{330 + r * math.sin(a):.0f}")
        d += ["-fill", blend(acc, "#ffffff", 0.55), "-draw", "polygon " + " ".join(pts)]
    elif m == "button":
        d += ["-fill", acc, "-draw", f"roundrectangle 36,{H - 70} 220,{H - 26} 22,22"]
    elif m == "shield":
        d += ["-fill", acc, "-draw", "path 'M 360,60 L 400,76 L 400,110 Q 400,140 360,156 Q 320,140 320,110 L 320,76 Z'"]
    elif m == "card":
        d += ["-fill", "#ffffff", "-draw", f"roundrectangle 30,{int(H * 0.62) - 20} {W - 30},{H - 30} 16,16"]
    elif m == "grid":
        for i in range(14):
            d += ["-fill", "#1f2937", "-draw", f"rectangle 20,{30 + i * 36} {W - 20},{44 + i * 36}"]
    elif m == "pill":
        d += ["-fill", acc, "-draw", f"roundrectangle 200,{H - 150} 400,{H - 110} 20,20"]
    elif m == "lamp":
        d += ["-fill", acc, "-draw", "polygon 320,120 380,120 400,170 300,170", "-fill", "#ffffff",
              "-draw", "rectangle 346,170 354,300"]
    elif m == "plinth":
        d += ["-fill", blend(acc, "#ffffff", 0.5), "-draw", "rectangle 110,430 322,520",
              "-fill", "none", "-stroke", acc, "-strokewidth", "16", "-draw", "circle 300,330 300,390", "-stroke", "none"]
    elif m == "extruded":
        for k in range(12, 0, -1):
            d += ["-fill", blend(acc, "#000000", 0.6), "-font", "DejaVu-Sans-Bold", "-pointsize", "84",
                  "-annotate", f"+{24 + k}+{330 + k}", "LAUNCH"]
        d += ["-fill", acc, "-font", "DejaVu-Sans-Bold", "-pointsize", "84", "-annotate", "+24+330", "LAUNCH"]
    elif m == "bigtext":
        d += ["-fill", ink, "-font", "DejaVu-Sans-Bold", "-pointsize", "120", "-annotate", "+20+330", "STYLE"]
    elif m == "flow":
        for i in range(4):
            y = 210 + i * 80
            d += ["-fill", acc, "-draw", f"circle 80,{y + 24} 104,{y + 24}",
                  "-fill", "#ffffff", "-font", "DejaVu-Sans-Bold", "-pointsize", "22", "-annotate", f"+73+{y + 32}", str(i + 1),
                  "-fill", ink, "-font", "DejaVu-Sans", "-annotate", f"+124+{y + 32}", ["Pick a time", "We collect", "We fix it", "You ride"][i]]
            if i < 3:
                d += ["-fill", acc, "-draw", f"rectangle 78,{y + 50} 82,{y + 78}"]
    else:
        raise ValueError(m)
    return d


def draw(name, look, lines, small, motifs):
    bg0, bg1, ink, acc = look
    cmd = ["convert", "-size", f"{W}x{H}", f"gradient:{bg0}-{bg1}"]
    photo_led = "photo" in motifs
    for m in motifs:
        cmd += motif(m, look, motifs)
    # The headline: over a photo in the lower band, else at the top.
    size = 58 if max(len(l) for l in lines) <= 9 else 44
    if name in ("IMG_6850", "IMG_6831"):
        lines = []
    y = int(H * 0.62) + 70 if photo_led else 110
    if "bignumber" in motifs:
        size, y = 120, 290
    for line in lines:
        cmd += ["-fill", ink if not photo_led else "#ffffff", "-font", "DejaVu-Sans-Bold", "-pointsize", str(size),
                "-annotate", f"+36+{y}", line]
        y += int(size * 1.1)
    small_y = H - 26 if "footer" not in motifs else H - 20
    small_fill = ink if "footer" not in motifs else bg0
    if "bignumber" in motifs:
        small_y = 360
    cmd += ["-fill", small_fill, "-font", "DejaVu-Sans", "-pointsize", "20", "-annotate", f"+36+{small_y}", small]
    if name.startswith("VL_"):
        cmd += ["-fill", acc if acc != ink else ink, "-font", "DejaVu-Sans-Bold", "-pointsize", "18",
                "-annotate", f"+{W - 110}+40", "VORLIN"]
    cmd += ["-strip", "-sampling-factor", "4:2:0", "-quality", "80", os.path.join(HERE, name + ".jpg")]
    subprocess.run(cmd, check=True)


def main():
    check()
    index = []
    for name, tags, why, look, lines, small, motifs in POSTERS:
        draw(name, look, lines, small, motifs)
        index.append({"file": name + ".jpg", "tags": tags.split(), "why": why})
    with open(os.path.join(HERE, "index.json"), "w") as f:
        json.dump(index, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
